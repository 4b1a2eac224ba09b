// Faults of the real services while orv-actuate runs, beyond what the back ends' own
// tests cover (they stop the X server with SIGTERM and check that commands answer
// while the accessibility bus is away): the X server killed outright, and the
// accessibility bus gone and back, with the exact permission text meanwhile and a
// working snapshot afterwards, all in one orv-actuate process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "actuate/accessibility/ax_commands.h"
#include "tests/actuate/atspi/ax_session.h"
#include "tests/harness/desktop_session.h"
#include "tests/harness/process_status.h"

namespace orv::reliability {
namespace {

using namespace std::chrono_literals;
using orv::testing::Actuate;
using orv::testing::DesktopSession;
using orv::testing::SessionOptions;

Json point(double x, double y) {
    return {{"x", x}, {"y", y}};
}

// One command and its reply, which must say "ok" true.
Json ok(Actuate& actuate, Json command) {
    std::optional<Json> reply = actuate.ask(command);
    EXPECT_TRUE(reply) << "no reply to " << command.dump();
    EXPECT_EQ(reply.value_or(Json::object()).value("ok", false), true) << command.dump();
    return reply.value_or(Json::object());
}

// The X server is killed with SIGKILL (no clean shutdown, its socket and lock left
// behind): every command still answers, the pointer reads (-1, -1), and once a server
// is back on the same display the same orv-actuate works again.
TEST(ActuateFaults, XServerKilledThenBackOnTheSameDisplay) {
    std::string error;
    auto session = DesktopSession::start({.dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    const std::string display = session->display();
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    EXPECT_EQ(ok(*actuate, {{"cmd", "move"}, {"x", 10}, {"y", 20}})["observed"], point(10, 20));

    pid_t server = -1;
    for (pid_t pid : session->processes()) {
        if (processName(pid) == "Xvfb") {
            server = pid;
        }
    }
    ASSERT_GT(server, 0) << "no Xvfb among the session's processes";
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ok(*actuate, {{"cmd", "cursor"}})["observed"], point(-1, -1));
        EXPECT_EQ(ok(*actuate, {{"cmd", "move"}, {"x", 30}, {"y", 40}})["observed"], point(-1, -1));
        EXPECT_EQ(ok(*actuate, {{"cmd", "click"}, {"x", 30}, {"y", 40}})["observed"],
                  point(-1, -1));
        ok(*actuate, {{"cmd", "type"}, {"text", "h\u00e9llo"}});
        ok(*actuate, {{"cmd", "key"}, {"keycode", 0}, {"flags", 0x100000}});
        EXPECT_EQ(ok(*actuate, {{"cmd", "topology"}})["count"], 0);
    }

    // The harness reaps the killed server, then starts a new one on the same display.
    ASSERT_TRUE(session->stopX()) << session->lastError();
    ASSERT_TRUE(session->startX()) << session->lastError();
    ASSERT_EQ(session->display(), display);
    EXPECT_EQ(ok(*actuate, {{"cmd", "move"}, {"x", 50}, {"y", 60}})["observed"], point(50, 60));
    EXPECT_EQ(ok(*actuate, {{"cmd", "cursor"}})["observed"], point(50, 60));
    EXPECT_EQ(ok(*actuate, {{"cmd", "topology"}})["count"], 1);
}

// The accessibility bus goes away under a running orv-actuate. Its next accessibility
// command asks the session bus for the accessibility bus, which D-Bus activation starts
// afresh, so what it meets is a new, empty bus: the application that was registered on
// the old one is not found there ("... has no open window to inspect", or, since the new
// bus's launcher starts with the toolkits' accessibility off and orv-actuate turns it on
// again, the text that says to restart the application, which is what it takes). Where the bus
// cannot be reached at all the answer is the permission text instead (the back end's
// tests run without a session bus for that); either way both commands answer, nothing
// else is disturbed, and once the bus is back the same orv-actuate lists a newly started
// application's controls.
TEST(ActuateFaults, AccessibilityBusGoneThenBack) {
    std::string error;
    auto session = DesktopSession::start(
        SessionOptions{.x11 = true, .dbus = true, .accessibility = true}, &error);
    ASSERT_TRUE(session) << error;
    const std::string before = "ax-bus-before-" + std::to_string(getpid());
    auto fixture = orv::testing::startFixture(*session, "buttons", before, &error);
    ASSERT_TRUE(fixture) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    auto listed = actuate->snapshotWhenListed(before);
    ASSERT_TRUE(listed && listed->value("ok", false)) << (listed ? listed->dump() : "no reply");

    ASSERT_TRUE(session->stopAccessibilityBus()) << session->lastError();
    for (const Json& command :
         {Json{{"cmd", "axSnapshot"}, {"bundleId", before}},
          Json{{"cmd", "axPerform"}, {"bundleId", before}, {"ref", 0}, {"action", "press"}}}) {
        std::optional<Json> reply = actuate->ask(command);
        ASSERT_TRUE(reply) << "no reply while the bus is gone: " << command.dump();
        EXPECT_EQ(reply->value("ok", true), false);
        const std::string text = reply->value("error", "");
        EXPECT_TRUE(text == orv::actuate::AX_PERMISSION_ERROR ||
                    text == before + " has no open window to inspect" ||
                    text == before + orv::actuate::AX_RESTART_SUFFIX)
            << reply->dump();
    }
    ok(*actuate, {{"cmd", "ping"}});

    ASSERT_TRUE(session->startAccessibilityBus()) << session->lastError();
    // An application started now registers with the new bus.
    const std::string after = "ax-bus-after-" + std::to_string(getpid());
    auto second = orv::testing::startFixture(*session, "buttons", after, &error);
    ASSERT_TRUE(second) << error;
    auto back = actuate->snapshotWhenListed(after);
    ASSERT_TRUE(back) << "no reply once the bus is back";
    EXPECT_EQ(back->value("ok", false), true) << back->dump();
    EXPECT_FALSE(back->value("elements", Json::array()).empty()) << back->dump();
}

}  // namespace
}  // namespace orv::reliability
