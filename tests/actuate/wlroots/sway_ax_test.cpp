// orv-actuate's accessibility commands on a native Wayland GTK 3 window under sway: the
// AT-SPI tree of a Wayland client is read and operated as on X11.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/actuate/atspi/ax_session.h"

namespace orv::testing {
namespace {

TEST(SwayAccessibility, SnapshotListsAndPerformPressesANativeWaylandWindow) {
    std::string error;
    SessionOptions options;
    options.x11 = false;
    options.sway = true;
    options.accessibility = true;
    auto session = DesktopSession::start(options, &error);
    ASSERT_TRUE(session) << error;
    const std::string id = "ax-sway-" + std::to_string(getpid());
    auto fixture = startFixture(*session, "mixed", id, &error, {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(fixture) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;

    const auto snapshot = actuate->snapshotWhenListed(id);
    ASSERT_TRUE(snapshot) << "the window was never listed";
    ASSERT_EQ((*snapshot)["ok"], true) << snapshot->dump();
    std::optional<int> ok;
    for (const Json& element : (*snapshot)["elements"]) {
        if (element["name"] == "OK" && element["role"] == "AXButton") {
            ok = element["ref"].get<int>();
        }
    }
    ASSERT_TRUE(ok) << snapshot->dump();
    const auto reply =
        actuate->ask({{"cmd", "axPerform"}, {"bundleId", id}, {"ref", *ok}, {"expect", "OK"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
    EXPECT_EQ((*reply)["performed"], "pressed AXButton OK") << reply->dump();
    EXPECT_TRUE(fixture->waitFor("activated OK"));
}

}  // namespace
}  // namespace orv::testing
