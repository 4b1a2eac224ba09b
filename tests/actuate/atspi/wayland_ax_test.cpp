// orv-actuate's accessibility commands on native Wayland windows of GTK 3 and Qt 5, on
// each compositor: the AT-SPI tree of a Wayland client is read and operated as on X11,
// with no X server in the session at all. The windows are started as a user starts
// them, without any accessibility variable in their environment; Qt 5 picks Wayland
// from the session's type, as on a Plasma desktop.
#include <unistd.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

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

struct Toolkit {
    const char* name;
    const char* fixtureMode;  // of tests/fixtures/ax_fixture.py
    std::vector<std::string> env;
    // GTK 3 joins the accessibility bus whenever it is reachable; Qt 5 only when the
    // launcher's IsEnabled is on as it starts, which the first accessibility command
    // turns on, and it does not follow a later change.
    bool joinsWhenStartedBeforeTheFirstCommand;
};

const Toolkit TOOLKITS[] = {
    {"gtk3", "mixed", {"GDK_BACKEND=wayland"}, true},
    {"qt5", "qt", {}, false},
};

// gtest names a case by its compositor and toolkit.
void PrintTo(const Compositor& compositor, std::ostream* out) {
    *out << compositor.name;
}
void PrintTo(const Toolkit& toolkit, std::ostream* out) {
    *out << toolkit.name;
}

class WaylandAccessibility : public ::testing::TestWithParam<std::tuple<Compositor, Toolkit>> {};

TEST_P(WaylandAccessibility, SnapshotListsAndPerformPressesANativeWaylandWindow) {
    const auto& [compositor, toolkit] = GetParam();
    std::string error;
    auto session = DesktopSession::start(compositor.options, &error);
    ASSERT_TRUE(session) << error;
    const std::string prefix =
        std::string("ax-") + compositor.name + "-" + toolkit.name + "-" + std::to_string(getpid());
    auto fixture = startFixture(*session, toolkit.fixtureMode, prefix, &error, toolkit.env);
    ASSERT_TRUE(fixture) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;

    std::string id = prefix;
    if (!toolkit.joinsWhenStartedBeforeTheFirstCommand) {
        const auto early = actuate->ask({{"cmd", "axSnapshot"}, {"bundleId", prefix}});
        ASSERT_TRUE(early);
        EXPECT_EQ(early->value("error", ""),
                  prefix +
                      " started before accessibility was turned on: restart it to inspect its "
                      "controls")
            << early->dump();
        id = prefix + "-after";
        fixture = startFixture(*session, toolkit.fixtureMode, id, &error, toolkit.env);
        ASSERT_TRUE(fixture) << error;
    }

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

INSTANTIATE_TEST_SUITE_P(Windows, WaylandAccessibility,
                         ::testing::Combine(::testing::ValuesIn(COMPOSITORS),
                                            ::testing::ValuesIn(TOOLKITS)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace orv::testing
