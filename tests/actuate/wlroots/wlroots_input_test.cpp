// orv-actuate on a wlroots compositor, end to end: the real program on pipes drives a
// private headless sway, and a native Wayland GTK 3 window reports what reaches it.
// Window positions come from sway's tree: a Wayland client does not know its own.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/actuate/wlroots/sway_test_session.h"

namespace orv::testing {
namespace {

class SwayInput : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        session = startSwaySession(false, &error);
        ASSERT_TRUE(session) << error;
        // The program's devices exist before the window binds the seat.
        actuate = ActuateProcess::start(session->environment(), &error);
        ASSERT_TRUE(actuate) << error;
        fixture = InputFixture::start(waylandClientEnvironment(*session), &error);
        ASSERT_TRUE(fixture) << error;
    }

    std::pair<double, double> centreOf(const std::string& widget) {
        const auto centre = widgetCentre(*session, *fixture, widget);
        EXPECT_TRUE(centre) << "sway lists no window of the fixture";
        return centre.value_or(std::pair{-1.0, -1.0});
    }

    Json send(const Json& cmd) {
        const auto reply = actuate->send(cmd);
        EXPECT_TRUE(reply) << "no reply to " << cmd.dump();
        EXPECT_EQ(reply.value_or(Json::object()).value("ok", false), true)
            << reply.value_or(Json::object()).dump();
        return reply.value_or(Json::object());
    }

    // Clicks the entry and waits until it has the keyboard focus.
    void focusEntry() {
        const auto [x, y] = centreOf("entry");
        send(command("click", {{"x", x}, {"y", y}}));
        ASSERT_TRUE(fixture->waitForEvent("focus")) << "the entry never got the focus";
    }

    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<ActuateProcess> actuate;
    std::unique_ptr<InputFixture> fixture;
};

// "move" places the pointer on whole logical pixels of any monitor, over a native
// window or not, and "cursor" reads the same point back.
TEST_F(SwayInput, MoveThenCursorReadsThePointBackOnEveryMonitor) {
    ASSERT_TRUE(session->swaymsg({"create_output"})) << session->lastError();
    ASSERT_TRUE(session->swaymsg(
        {"output", "HEADLESS-2", "resolution", "1024x768", "position", "-1024", "0"}))
        << session->lastError();
    const struct {
        double x, y;
        double wantX, wantY;
    } cases[] = {{100, 200, 100, 200}, {640.4, 400.6, 640, 401}, {1279, 799, 1279, 799},
                 {-1024, 0, -1024, 0}, {-1, 767, -1, 767},       {-600.2, 300, -600, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const Json moved = send(command("move", {{"x", c.x}, {"y", c.y}}));
        EXPECT_EQ(moved["observed"]["x"], c.wantX) << moved.dump();
        EXPECT_EQ(moved["observed"]["y"], c.wantY) << moved.dump();
        const Json cursor = send(command("cursor"));
        EXPECT_EQ(cursor["observed"]["x"], c.wantX) << cursor.dump();
        EXPECT_EQ(cursor["observed"]["y"], c.wantY) << cursor.dump();
    }
}

TEST_F(SwayInput, ClickReachesTheButton) {
    const auto [x, y] = centreOf("button");
    send(command("click", {{"x", x}, {"y", y}}));
    const auto press = fixture->waitFor([](const Json& e) { return e["event"] == "press"; });
    ASSERT_TRUE(press) << "no press reached the window";
    EXPECT_EQ((*press)["widget"], "button");
    EXPECT_EQ((*press)["button"], 1);
    EXPECT_TRUE(fixture->waitForEvent("clicked")) << "the button was not activated";
}

// Each button name reaches the window as its own button, where the host put it.
TEST_F(SwayInput, EachButtonArrivesAtThePointClicked) {
    const struct {
        const char* name;
        int gdkButton;
    } cases[] = {{"left", 1}, {"right", 3}, {"middle", 2}};
    const auto [x, y] = centreOf("area");
    const auto local = fixture->centre("area");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send(command("click", {{"x", x + 30}, {"y", y - 20}, {"button", c.name}}));
        const auto press = fixture->waitFor([](const Json& e) { return e["event"] == "press"; });
        ASSERT_TRUE(press);
        EXPECT_EQ((*press)["widget"], "area");
        EXPECT_EQ((*press)["button"], c.gdkButton);
        // On Wayland the fixture's coordinates are the window's own.
        EXPECT_NEAR((*press)["x_root"].get<double>(), local.first + 30, 1.0);
        EXPECT_NEAR((*press)["y_root"].get<double>(), local.second - 20, 1.0);
    }
}

TEST_F(SwayInput, DragMovesFromStartToEndAndScrollKeepsItsDirection) {
    const auto [x, y] = centreOf("area");
    const auto local = fixture->centre("area");
    send(command("drag", {{"x1", x - 100}, {"y1", y}, {"x2", x + 100}, {"y2", y + 50}}));
    const auto start = fixture->waitFor([](const Json& e) { return e["event"] == "dragStart"; });
    const auto end = fixture->waitFor([](const Json& e) { return e["event"] == "dragEnd"; });
    ASSERT_TRUE(start && end) << "the drag did not reach the area";
    EXPECT_NEAR((*start)["x_root"].get<double>(), local.first - 100, 1.0);
    EXPECT_NEAR((*start)["y_root"].get<double>(), local.second, 1.0);
    EXPECT_NEAR((*end)["x_root"].get<double>(), local.first + 100, 1.0);
    EXPECT_NEAR((*end)["y_root"].get<double>(), local.second + 50, 1.0);

    // dy > 0 scrolls up, dx < 0 scrolls right (the host's convention).
    const struct {
        int dx, dy;
        const char* direction;
    } scrolls[] = {{0, 3, "up"}, {0, -2, "down"}, {-2, 0, "right"}, {4, 0, "left"}};
    for (const auto& s : scrolls) {
        SCOPED_TRACE(s.direction);
        send(command("scroll", {{"x", x}, {"y", y}, {"dx", s.dx}, {"dy", s.dy}}));
        const auto scroll = fixture->waitFor([](const Json& e) { return e["event"] == "scroll"; });
        ASSERT_TRUE(scroll) << "no scroll reached the area";
        EXPECT_EQ((*scroll)["direction"], s.direction);
    }
}

// The mixed text spreads characters the base lacks over its chunks: they all go out
// with the first chunk's keymap, so the window compiles one keymap for the whole text.
TEST_F(SwayInput, MixedTextArrivesExactlyWithOneKeymap) {
    focusEntry();
    const std::size_t before = fixture->seen.size();
    const std::string text = mixedText();
    send(command("type", {{"text", text}}));
    const auto done = fixture->waitFor([&](const Json& e) {
        return e["event"] == "text" && e["text"].get<std::string>() == text;
    });
    std::string last;
    int keymaps = 0;
    for (std::size_t i = before; i < fixture->seen.size(); ++i) {
        const Json& e = fixture->seen[i];
        if (e["event"] == "text") {
            last = e["text"];
        }
        keymaps += e["event"] == "keymap" ? 1 : 0;
    }
    EXPECT_TRUE(done) << whereTheyDiffer(text, last);
    EXPECT_EQ(keymaps, 1);
}

// Modifiers reach the window with the key: Shift+a is "A", Command+a is Super+a.
TEST_F(SwayInput, ModifiersArriveWithTheKey) {
    focusEntry();
    const struct {
        std::uint64_t flags;
        const char* keyval;
        const char* modifier;
    } cases[] = {{0x20000, "A", "shift"},
                 {0x100000, "a", "super"},
                 {0x40000, "a", "control"},
                 {0x80000, "a", "alt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifier);
        send(command("key", {{"keycode", 0}, {"flags", c.flags}}));
        const auto key = fixture->waitFor([](const Json& e) {
            return e["event"] == "key" && std::string(e["keyval"]).size() == 1;
        });
        ASSERT_TRUE(key) << "the key did not arrive";
        EXPECT_EQ((*key)["keyval"], c.keyval);
        for (const char* m : {"shift", "super", "control", "alt"}) {
            EXPECT_EQ((*key)[m].get<bool>(), std::string(m) == c.modifier) << m;
        }
    }
}

// A monitor left of the main one has negative coordinates, and a window there is
// reached at them: absolute motion spans every output. The window is opened on that
// monitor, so that it is laid out once, as in the other cases.
TEST(SwayInputLeftMonitor, ClickReachesAWindowOnAMonitorLeftOfTheMainOne) {
    std::string error;
    auto session = startSwaySession(false, &error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(session->swaymsg({"create_output"})) << session->lastError();
    ASSERT_TRUE(session->swaymsg(
        {"output", "HEADLESS-2", "resolution", "1024x768", "position", "-1024", "0"}))
        << session->lastError();
    ASSERT_TRUE(session->swaymsg({"focus", "output", "HEADLESS-2"})) << session->lastError();
    auto actuate = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    auto fixture = InputFixture::start(waylandClientEnvironment(*session), &error);
    ASSERT_TRUE(fixture) << error;
    const auto origin = windowContentOrigin(*session, fixture->pid());
    ASSERT_TRUE(origin);
    ASSERT_LT(origin->first, 0) << "the window did not open on the left monitor";
    const auto topology = actuate->send(command("topology"));
    ASSERT_TRUE(topology);
    ASSERT_EQ((*topology)["count"], 2) << topology->dump();

    const auto centre = widgetCentre(*session, *fixture, "button");
    ASSERT_TRUE(centre);
    const auto clicked =
        actuate->send(command("click", {{"x", centre->first}, {"y", centre->second}}));
    ASSERT_TRUE(clicked);
    ASSERT_EQ(clicked->value("ok", false), true) << clicked->dump();
    const auto press = fixture->waitFor([](const Json& e) { return e["event"] == "press"; });
    ASSERT_TRUE(press) << "no press reached the window at " << centre->first << ","
                       << centre->second;
    EXPECT_EQ((*press)["widget"], "button");
    EXPECT_TRUE(fixture->waitForEvent("clicked"));
}

TEST(SwayTopology, OneThenTwoMonitorsWithNegativeXAndLogicalSizes) {
    std::string error;
    auto session = startSwaySession(false, &error);
    ASSERT_TRUE(session) << error;
    auto actuate = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;

    auto one = actuate->send(command("topology"));
    ASSERT_TRUE(one);
    ASSERT_EQ((*one)["count"], 1) << one->dump();
    const Json& only = (*one)["displays"][0];
    EXPECT_EQ(only["main"], true);
    EXPECT_EQ(only["x"], 0.0);
    EXPECT_EQ(only["w"], 1280.0);
    EXPECT_EQ(only["pw"], 1280);
    EXPECT_EQ((*one)["main"]["h"], 800.0);

    // A scale-2 monitor of 1024x768 pixels is 512x384 points, left of the main one.
    ASSERT_TRUE(session->swaymsg({"create_output"})) << session->lastError();
    ASSERT_TRUE(session->swaymsg({"output", "HEADLESS-2", "resolution", "1024x768", "position",
                                  "-512", "100", "scale", "2"}))
        << session->lastError();
    auto two = actuate->send(command("topology"));
    ASSERT_TRUE(two);
    ASSERT_EQ((*two)["count"], 2) << two->dump();
    const Json* main = nullptr;
    const Json* left = nullptr;
    for (const Json& d : (*two)["displays"]) {
        (d["main"] == true ? main : left) = &d;
    }
    ASSERT_TRUE(main && left) << two->dump();
    EXPECT_EQ((*main)["id"], only["id"]) << "the main monitor changed its id";
    EXPECT_NE((*left)["id"], (*main)["id"]);
    EXPECT_EQ((*main)["x"], 0.0);
    EXPECT_EQ((*left)["x"], -512.0);
    EXPECT_EQ((*left)["y"], 100.0);
    EXPECT_EQ((*left)["w"], 512.0);
    EXPECT_EQ((*left)["h"], 384.0);
    EXPECT_EQ((*left)["pw"], 1024);
    EXPECT_EQ((*left)["ph"], 768);
}

// A Wayland session whose compositor offers none of the input protocols (here: none
// answers at all) still answers every command as without a display server, and says
// once on standard error what was missing.
TEST(WaylandChoice, ASessionWithoutAnInputServiceAnswersAndSaysWhy) {
    std::string error;
    auto session = DesktopSession::start({.x11 = false, .dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    auto env = session->environment();
    env.push_back("WAYLAND_DISPLAY=" + session->directory() + "/no-compositor");
    auto child = spawn({ORV_ACTUATE_BINARY}, env);
    ASSERT_TRUE(child);
    const std::string input =
        "{\"cmd\":\"move\",\"id\":1,\"x\":5,\"y\":5}\n{\"cmd\":\"cursor\",\"id\":2}\n"
        "{\"cmd\":\"type\",\"id\":3,\"text\":\"a\"}\n{\"cmd\":\"topology\",\"id\":4}\n";
    const ChildRun run = runToEnd(*child, {input});
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("{\"id\":1,\"observed\":{\"x\":-1.0,\"y\":-1.0},\"ok\":true"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("{\"id\":3,\"ok\":true}"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"count\":0"), std::string::npos) << run.output;
    const std::string diagnostic = "[orv-actuate] no input back end for this Wayland session";
    const auto first = run.errors.find(diagnostic);
    ASSERT_NE(first, std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find(diagnostic, first + 1), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("no-compositor"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace orv::testing
