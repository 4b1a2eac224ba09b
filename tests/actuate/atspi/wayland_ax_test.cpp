// orv-actuate's accessibility commands on a native Wayland GTK 3 window, one case per
// compositor: the AT-SPI tree of a Wayland client is read and operated as on X11, with
// no X server in the session at all.
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/actuate/atspi/ax_session.h"

namespace orv::testing {
namespace {

struct Compositor {
    const char* name;
    SessionOptions options;
};

SessionOptions waylandOnly(SessionOptions options) {
    options.x11 = false;
    options.accessibility = true;
    return options;
}

const Compositor COMPOSITORS[] = {
    {"sway", waylandOnly({.sway = true})},
    {"kwin", waylandOnly({.kwin = KwinOptions{.fakeInputPrograms = {ORV_ACTUATE_BINARY}}})},
};

// gtest names a case by its compositor.
void PrintTo(const Compositor& compositor, std::ostream* out) {
    *out << compositor.name;
}

class WaylandAccessibility : public ::testing::TestWithParam<Compositor> {};

TEST_P(WaylandAccessibility, SnapshotListsAndPerformPressesANativeWaylandWindow) {
    std::string error;
    auto session = DesktopSession::start(GetParam().options, &error);
    ASSERT_TRUE(session) << error;
    const std::string id = std::string("ax-") + GetParam().name + "-" + std::to_string(getpid());
    auto fixture = startFixture(*session, "mixed", id, &error, {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(fixture) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;

    const auto snapshot = actuate->snapshotWhenListed(id);
    ASSERT_TRUE(snapshot) << "the window was never listed";
    ASSERT_EQ((*snapshot)["ok"], true) << snapshot->dump();
    std::optional<Json> ok, disabled;
    for (const Json& element : (*snapshot)["elements"]) {
        if (element["role"] == "AXButton" && element["name"] == "OK") {
            ok = element;
        } else if (element["role"] == "AXButton" && element["name"] == "Delete") {
            disabled = element;
        }
    }
    ASSERT_TRUE(ok && disabled) << snapshot->dump();
    // The states come through too: the fixture's Delete button is insensitive.
    EXPECT_EQ((*ok)["enabled"], true) << ok->dump();
    EXPECT_EQ((*disabled)["enabled"], false) << disabled->dump();
    const auto reply = actuate->ask(
        {{"cmd", "axPerform"}, {"bundleId", id}, {"ref", (*ok)["ref"]}, {"expect", "OK"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
    EXPECT_EQ((*reply)["performed"], "pressed AXButton OK") << reply->dump();
    EXPECT_TRUE(fixture->waitFor("activated OK"));
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandAccessibility, ::testing::ValuesIn(COMPOSITORS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::testing
