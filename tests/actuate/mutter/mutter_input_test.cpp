// orv-actuate on a GNOME (Mutter) Wayland session, end to end: the real program on pipes
// drives a private headless Mutter through its remote-desktop session, and a native
// Wayland GTK 3 window reports what reaches it. The window is full screen, so that its
// corner is the monitor's corner and the points it reports are global coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/actuate/atspi/ax_session.h"
#include "tests/actuate/x11/x11_test_session.h"

namespace orv::testing {
namespace {

// What the fixture's clipboard holds before orv-actuate types.
constexpr const char* kHeldText = "held before typing — ✓";

Json point(double x, double y) {
    return {{"x", x}, {"y", y}};
}

class MutterInput : public ::testing::Test {
  protected:
    void SetUp() override { startSession({"1280x800"}); }

    void startSession(std::vector<std::string> monitors) {
        SessionOptions options;
        options.x11 = false;
        options.mutterMonitors = std::move(monitors);
        std::string error;
        session_ = DesktopSession::start(options, &error);
        ASSERT_TRUE(session_) << error;
        actuate_ = ActuateProcess::start(session_->environment(), &error);
        ASSERT_TRUE(actuate_) << error;
    }

    void startFixture() { ASSERT_NO_FATAL_FAILURE(startFixture(fixture_)); }

    void startFixture(std::unique_ptr<InputFixture>& fixture) {
        auto env = session_->environment();
        env.insert(env.end(),
                   {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland", "ORV_FIXTURE_FULLSCREEN=1"});
        std::string error;
        fixture = InputFixture::start(env, &error);
        ASSERT_TRUE(fixture) << error;
        fixture_.swap(fixture);
        ASSERT_NO_FATAL_FAILURE(waitUntilInPlace());
        fixture_.swap(fixture);
    }

    // Mutter puts a full-screen window in its place a moment after the window painted
    // itself at that size, and nothing tells the window when: middle clicks into the
    // drawing area until one lands where it was aimed (bounded).
    void waitUntilInPlace() {
        const Json& area = fixture_->ready["area"];
        const double x = area["x"].get<double>() + 4, y = area["y"].get<double>() + 4;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            send("click", {{"x", x}, {"y", y}, {"button", "middle"}});
            const auto press = fixture_->waitFor(
                [](const Json& e) { return e["event"] == "press" && e["button"] == 2; },
                std::chrono::seconds(2));
            if (press && (*press)["x_root"] == x && (*press)["y_root"] == y) {
                return;
            }
        }
        FAIL() << "the full-screen window never came to the monitor's corner; seen: " << seen();
    }

    Json send(const std::string& name, Json fields = Json::object()) {
        const auto reply = actuate_->send(command(name, std::move(fields)));
        EXPECT_TRUE(reply) << "no reply to " << name;
        if (!reply) {
            return Json::object();
        }
        EXPECT_EQ((*reply)["ok"], true) << reply->dump();
        return *reply;
    }

    void focusEntry() {
        const auto [x, y] = fixture_->centre("entry");
        send("click", point(x, y));
        ASSERT_TRUE(fixture_->waitForEvent("focus"))
            << "the entry never got the focus; seen: " << seen();
    }

    void typeWhileAnotherApplicationHolds(int stallMs);

    std::string seen() const {
        std::string lines;
        for (const Json& e : fixture_->seen) {
            lines += "\n" + e.dump();
        }
        return lines;
    }

    std::optional<Json> clipboard() {
        if (!fixture_->ask("clipboard")) {
            return std::nullopt;
        }
        auto reply = fixture_->waitFor([](const Json& e) { return e["event"] == "clipboard"; });
        return reply ? std::optional<Json>((*reply)["text"]) : std::nullopt;
    }

    std::unique_ptr<DesktopSession> session_;
    std::unique_ptr<ActuateProcess> actuate_;
    std::unique_ptr<InputFixture> fixture_;
};

// The pointer's place comes back from the monitor stream's cursor metadata, in whole
// pixels (Mutter rounds): "observed" after a move and "cursor" name the point moved to.
void expectMoveReadsBack(ActuateProcess& actuate,
                         const std::vector<std::pair<double, double>>& points) {
    for (const auto& [x, y] : points) {
        const auto moved = actuate.send(command("move", point(x, y)));
        ASSERT_TRUE(moved);
        EXPECT_EQ((*moved)["requested"], point(x, y));
        EXPECT_EQ((*moved)["observed"], point(x, y)) << "after a move to " << x << ", " << y;
        const auto cursor = actuate.send(command("cursor"));
        ASSERT_TRUE(cursor);
        EXPECT_EQ((*cursor)["observed"], point(x, y))
            << "cursor after a move to " << x << ", " << y;
    }
}

TEST_F(MutterInput, MoveThenCursorReadsThePointBack) {
    expectMoveReadsBack(*actuate_, {{0, 0}, {640, 400}, {1279, 799}, {17, 611}});
    // A point between pixels is reported at the nearest pixel.
    const auto moved = actuate_->send(command("move", point(100.25, 200.75)));
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)["observed"], point(100, 201));
}

TEST_F(MutterInput, ClicksLandWhereTheyAreAsked) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const auto [bx, by] = fixture_->centre("button");
    send("click", point(bx, by));
    EXPECT_TRUE(fixture_->waitForEvent("clicked")) << "the button was not activated";

    // Presses in the drawing area report the point they landed on, in the window's
    // (here: the monitor's) pixels.
    const Json& area = fixture_->ready["area"];
    const double left = area["x"], top = area["y"];
    struct Case {
        double dx, dy;
        const char* button;
        int code;
    };
    const Case cases[] = {{10, 10, "left", 1}, {200, 50, "right", 3}, {37, 120, "middle", 2}};
    for (const Case& c : cases) {
        send("click", {{"x", left + c.dx}, {"y", top + c.dy}, {"button", c.button}});
        const auto press = fixture_->waitFor(
            [](const Json& e) { return e["event"] == "press" && e["widget"] == "area"; });
        ASSERT_TRUE(press) << c.button;
        EXPECT_EQ((*press)["button"], c.code);
        EXPECT_DOUBLE_EQ((*press)["x_root"].get<double>(), left + c.dx) << c.button;
        EXPECT_DOUBLE_EQ((*press)["y_root"].get<double>(), top + c.dy) << c.button;
    }
}

TEST_F(MutterInput, DragAndScrollReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const Json& area = fixture_->ready["area"];
    const double left = area["x"], top = area["y"];
    const Json dragged =
        send("drag", {{"x1", left + 20}, {"y1", top + 20}, {"x2", left + 150}, {"y2", top + 90}});
    EXPECT_EQ(dragged["requested"], point(left + 150, top + 90));
    const auto start = fixture_->waitForEvent("dragStart");
    const auto end = fixture_->waitForEvent("dragEnd");
    ASSERT_TRUE(start && end) << "no drag reached the area";
    EXPECT_EQ((*start)["x_root"], left + 20);
    EXPECT_EQ((*start)["y_root"], top + 20);
    EXPECT_EQ((*end)["x_root"], left + 150);
    EXPECT_EQ((*end)["y_root"], top + 90);

    // Positive dy scrolls up, positive dx left.
    struct Case {
        int dx, dy;
        const char* direction;
    };
    for (const Case& c :
         {Case{0, 2, "up"}, Case{0, -1, "down"}, Case{3, 0, "left"}, Case{-1, 0, "right"}}) {
        send("scroll", {{"x", left + 60}, {"y", top + 60}, {"dx", c.dx}, {"dy", c.dy}});
        const auto scroll = fixture_->waitFor(
            [&](const Json& e) { return e["event"] == "scroll" && e["direction"] == c.direction; });
        EXPECT_TRUE(scroll) << "no scroll " << c.direction << "; seen: " << seen();
    }
}

// Another application holds the clipboard: a window shown first, focused, told to copy,
// then hidden before the one typed into is shown. A stalling holder answers each read
// of its clipboard `stallMs` late.
void MutterInput::typeWhileAnotherApplicationHolds(int stallMs) {
    std::unique_ptr<InputFixture> holder;
    ASSERT_NO_FATAL_FAILURE(startFixture(holder));
    fixture_.swap(holder);
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    ASSERT_TRUE(fixture_->ask(std::string("hold ") + kHeldText));
    const auto held = clipboard();
    ASSERT_TRUE(held);
    ASSERT_EQ(*held, kHeldText);
    ASSERT_TRUE(fixture_->ask("hide"));
    if (stallMs > 0) {
        ASSERT_TRUE(fixture_->ask("stall " + std::to_string(stallMs)));
    }
    fixture_.swap(holder);
    ASSERT_NO_FATAL_FAILURE(startFixture());
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    const auto before = clipboard();
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, kHeldText);

    const std::string text = mixedText();
    send("type", {{"text", text}});
    const auto typed =
        fixture_->waitFor([&](const Json& e) { return e["event"] == "text" && e["text"] == text; });
    std::string last;
    for (const Json& e : fixture_->seen) {
        if (e["event"] == "text") {
            last = e["text"];
        }
    }
    EXPECT_TRUE(typed) << whereTheyDiffer(text, last);

    // The clipboard now belongs to orv-actuate's session, which offers what it held
    // again a moment after the last paste: read until it does (bounded).
    std::optional<Json> after;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        after = clipboard();
    } while (after && *after != kHeldText && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, kHeldText);
}

TEST_F(MutterInput, TypedTextArrivesExactlyAndTheClipboardIsKept) {
    typeWhileAnotherApplicationHolds(0);
}

// The old content is read within a bound, type by type: from a holder that answers each
// read 300 ms late only some types are read in time, and the text must be among them
// (GTK's plain "text/plain" is ASCII with \uXXXX escapes for the rest).
TEST_F(MutterInput, TheClipboardOfASlowApplicationIsKeptAsText) {
    typeWhileAnotherApplicationHolds(300);
}

// "type" answers before its paste is in; the commands after it still act after it:
// texts typed one after the other arrive in order, and a key after a text acts on it.
TEST_F(MutterInput, TextsAndKeysAfterThemKeepTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    send("type", {{"text", "Ωμέγα "}});
    send("type", {{"text", "日本語"}});
    send("key", {{"keycode", 0x33}});  // BackSpace takes the last character typed
    send("type", {{"text", "✓ done"}});
    const std::string wanted = "Ωμέγα 日本✓ done";
    const auto typed = fixture_->waitFor(
        [&](const Json& e) { return e["event"] == "text" && e["text"] == wanted; });
    EXPECT_TRUE(typed) << whereTheyDiffer(wanted, lastEntryText(*fixture_));
}

TEST_F(MutterInput, KeyCombinationsReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    struct Case {
        int keycode;
        std::uint64_t flags;
        const char* keyval;
        bool shift, super;
    };
    const Case cases[] = {
        {0x00, 0x20000, "A", true, false},   // Shift+a
        {0x00, 0x100000, "a", false, true},  // Command+A is Super+a
        {0x0B, 0, "b", false, false},
    };
    for (const Case& c : cases) {
        send("key", {{"keycode", c.keycode}, {"flags", c.flags}});
        const auto key = fixture_->waitFor([](const Json& e) {
            const std::string name = e.value("keyval", "");
            return e["event"] == "key" && !name.starts_with("Super") && !name.starts_with("Shift");
        });
        ASSERT_TRUE(key) << c.keyval;
        EXPECT_EQ((*key)["keyval"], c.keyval);
        EXPECT_EQ((*key)["shift"], c.shift) << c.keyval;
        EXPECT_EQ((*key)["super"], c.super) << c.keyval;
    }
}

TEST_F(MutterInput, TopologyReportsTheVirtualMonitor) {
    const Json reply = send("topology");
    EXPECT_EQ(reply["count"], 1);
    EXPECT_EQ(reply["main"], (Json{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}));
    ASSERT_EQ(reply["displays"].size(), 1u);
    EXPECT_EQ(reply["displays"][0]["main"], true);
    EXPECT_EQ(reply["displays"][0]["pw"], 1280);
    EXPECT_EQ(reply["displays"][0]["ph"], 800);
}

// Two virtual monitors; Mutter places them left to right, the first primary. Made the
// right one primary, the left one lies at negative x, and each keeps its id.
TEST(MutterDisplays, TwoMonitorsThenOneLeftOfTheMainOne) {
    SessionOptions options;
    options.x11 = false;
    options.mutterMonitors = {"1280x800", "1024x768"};
    std::string error;
    auto session = DesktopSession::start(options, &error);
    ASSERT_TRUE(session) << error;
    auto actuate = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;

    auto topology = [&] {
        auto reply = actuate->send(command("topology"));
        EXPECT_TRUE(reply);
        return reply.value_or(Json::object());
    };
    auto displayAt = [](const Json& reply, double x) {
        for (const Json& d : reply["displays"]) {
            if (d["x"] == x) {
                return d;
            }
        }
        return Json::object();
    };
    const Json first = topology();
    EXPECT_EQ(first["count"], 2);
    // The pointer is read back on either monitor.
    expectMoveReadsBack(*actuate, {{100, 100}, {1280 + 500, 700}, {1279, 0}});
    const Json main = displayAt(first, 0), right = displayAt(first, 1280);
    EXPECT_EQ(main["main"], true);
    EXPECT_EQ(main["w"], 1280);
    EXPECT_EQ(right["main"], false);
    EXPECT_EQ(right["w"], 1024);
    EXPECT_EQ(right["h"], 768);
    EXPECT_NE(main["id"], right["id"]);

    // The 1024×768 monitor on the left, the 1280×800 one right of it and primary.
    auto gdbus = spawn({"gdbus", "call", "--session", "-d", "org.gnome.Mutter.DisplayConfig", "-o",
                        "/org/gnome/Mutter/DisplayConfig", "-m",
                        "org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig", "2", "1",
                        "[(0,0,1.0,uint32 0,false,[('Meta-1','1024x768@60.000',@a{sv} {})]),"
                        "(1024,0,1.0,uint32 0,true,[('Meta-0','1280x800@60.000',@a{sv} {})])]",
                        "@a{sv} {}"},
                       session->environment());
    ASSERT_TRUE(gdbus);
    int status = -1;
    ASSERT_TRUE(gdbus->waitExit(std::chrono::seconds(10), &status));
    ASSERT_EQ(status, 0) << "ApplyMonitorsConfig was refused";

    const Json second = topology();
    EXPECT_EQ(second["count"], 2);
    EXPECT_EQ(second["main"], (Json{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}));
    const Json left = displayAt(second, -1024), nowMain = displayAt(second, 0);
    EXPECT_EQ(left["w"], 1024);
    EXPECT_EQ(left["main"], false);
    EXPECT_EQ(nowMain["main"], true);
    EXPECT_EQ(left["id"], right["id"]) << "a monitor changed its id when it moved";
    EXPECT_EQ(nowMain["id"], main["id"]);
    // Left of the main monitor, at negative x, and back on the main one.
    expectMoveReadsBack(*actuate, {{-1024 + 30, 500}, {-1, 767}, {640, 10}});
}

// The accessibility commands on a native Wayland GTK window.
TEST(MutterAccessibility, SnapshotAndPerformOnANativeWindow) {
    SessionOptions options;
    options.x11 = false;
    options.accessibility = true;
    options.mutterMonitors = {"1280x800"};
    std::string error;
    auto session = DesktopSession::start(options, &error);
    ASSERT_TRUE(session) << error;
    auto fixture =
        startFixture(*session, "mixed", "orv-mutter-ax", &error, {"GDK_BACKEND=wayland"});
    ASSERT_TRUE(fixture) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;

    const auto snapshot = actuate->snapshotWhenListed("orv-mutter-ax");
    ASSERT_TRUE(snapshot) << "the native window was never listed";
    // The window's own title bar comes first (GTK draws it on Wayland): its "Close".
    const Json& elements = (*snapshot)["elements"];
    const auto ok = std::find_if(elements.begin(), elements.end(),
                                 [](const Json& e) { return e["name"] == "OK"; });
    ASSERT_NE(ok, elements.end()) << snapshot->dump();
    EXPECT_EQ((*ok)["role"], "AXButton");
    EXPECT_EQ((*ok)["enabled"], true);

    const auto pressed = actuate->ask({{"cmd", "axPerform"},
                                       {"bundleId", "orv-mutter-ax"},
                                       {"ref", (*ok)["ref"]},
                                       {"expect", "OK"}});
    ASSERT_TRUE(pressed);
    EXPECT_EQ((*pressed)["performed"], "pressed AXButton OK") << pressed->dump();
    EXPECT_TRUE(fixture->waitFor("activated OK"));
}

}  // namespace
}  // namespace orv::testing
