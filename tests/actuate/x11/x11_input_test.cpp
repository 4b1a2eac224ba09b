// orv-actuate's X11 input back end, end to end: the real program on pipes drives a
// private X server, and a GTK 3 window reports what reaches it. Each case runs with and
// without a window manager.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
// The header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "common/unicode.h"
#include "tests/actuate/x11/x11_test_session.h"

namespace orv::testing {
namespace {

class X11Input : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { startSession({.windowManager = GetParam(), .dbus = false}); }

    void startSession(const SessionOptions& options) {
        std::string error;
        session_ = DesktopSession::start(options, &error);
        ASSERT_TRUE(session_) << error;
        actuate_ = ActuateProcess::start(session_->environment(), &error);
        ASSERT_TRUE(actuate_) << error;
    }

    void startFixture() {
        auto env = session_->environment();
        env.push_back("NO_AT_BRIDGE=1");
        std::string error;
        fixture_ = InputFixture::start(env, &error);
        ASSERT_TRUE(fixture_) << error;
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

    // Clicks into the entry and waits until it has the keyboard focus.
    void focusEntry() {
        const auto [x, y] = fixture_->centre("entry");
        send("click", {{"x", x}, {"y", y}});
        ASSERT_TRUE(fixture_->waitForEvent("focus")) << "the entry never got the focus";
    }

    std::unique_ptr<DesktopSession> session_;
    std::unique_ptr<ActuateProcess> actuate_;
    std::unique_ptr<InputFixture> fixture_;
};

Json point(double x, double y) {
    return {{"x", x}, {"y", y}};
}

// Every key's symbols, types and actions as the keyboard extension reports them, one
// line per keycode; empty when the display cannot be read.
std::map<int, std::string> keyboardMap(const std::string& display) {
    std::map<int, std::string> keys;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    auto* use = xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const std::uint16_t parts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_KEY_ACTIONS;
    auto* reply =
        use && use->supported
            ? xcb_xkb_get_map_reply(c,
                                    xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, parts, 0, 0, 0, 0,
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                    nullptr)
            : nullptr;
    if (reply) {
        xcb_xkb_get_map_map_t map{};
        xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply), reply->nTypes, reply->nKeySyms,
                                   reply->nKeyActions, reply->totalActions,
                                   reply->totalKeyBehaviors, reply->virtualMods,
                                   reply->totalKeyExplicit, reply->totalModMapKeys,
                                   reply->totalVModMapKeys, reply->present, &map);
        int keycode = reply->firstKeySym;
        for (auto it = xcb_xkb_get_map_map_syms_rtrn_iterator(reply, &map); it.rem > 0;
             xcb_xkb_key_sym_map_next(&it), ++keycode) {
            std::string& line = keys[keycode];
            for (const std::uint8_t type : it.data->kt_index) {
                line += std::to_string(type) + ",";
            }
            line += " groups " + std::to_string(it.data->groupInfo) + " width " +
                    std::to_string(it.data->width) + " syms[" + std::to_string(it.data->nSyms) +
                    "]";
            const xcb_keysym_t* syms = xcb_xkb_key_sym_map_syms(it.data);
            for (int i = 0; i < it.data->nSyms; ++i) {
                line += " " + std::to_string(syms[i]);
            }
        }
        const std::uint8_t* counts = xcb_xkb_get_map_map_acts_rtrn_count(&map);
        const xcb_xkb_action_t* actions = xcb_xkb_get_map_map_acts_rtrn_acts(&map);
        for (int i = 0; i < reply->nKeyActions; ++i) {
            std::string& line = keys[reply->firstKeyAction + i];
            line += " actions";
            for (int a = 0; a < counts[i]; ++a, ++actions) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(actions);
                for (std::size_t b = 0; b < sizeof *actions; ++b) {
                    line += " " + std::to_string(bytes[b]);
                }
            }
        }
    }
    std::free(reply);
    std::free(use);
    xcb_disconnect(c);
    return keys;
}

// The keys bound to something: those that typing must leave as they are.
std::map<int, std::string> boundKeys(const std::map<int, std::string>& keys) {
    std::map<int, std::string> bound;
    for (const auto& [keycode, line] : keys) {
        if (line.find(" syms[0]") == std::string::npos) {
            bound.emplace(keycode, line);
        }
    }
    return bound;
}

TEST_P(X11Input, MoveThenCursorReadsThePointBack) {
    struct Case {
        double x, y;
        double seenX, seenY;  // X positions are whole pixels
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {123.4, 456.6, 123, 457}, {1279, 799, 1279, 799}, {640, 10, 640, 10}};
    for (const auto& c : cases) {
        const Json moved = send("move", point(c.x, c.y));
        EXPECT_EQ(moved["requested"], point(c.x, c.y));
        EXPECT_EQ(moved["observed"], point(c.seenX, c.seenY));
        EXPECT_EQ(send("cursor")["observed"], point(c.seenX, c.seenY));
    }
}

TEST_P(X11Input, ClicksReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const auto [bx, by] = fixture_->centre("button");
    const Json reply = send("click", point(bx, by));
    EXPECT_EQ(reply["requested"], point(bx, by));
    EXPECT_TRUE(fixture_->waitForEvent("clicked")) << "the button was not activated";

    // A double click is two presses the toolkit counts by their timing; right and
    // middle are X buttons 3 and 2.
    const auto [ax, ay] = fixture_->centre("area");
    struct Case {
        const char* button;
        int count;
        int xButton;
        int lastCount;
    };
    for (const Case& c : {Case{"left", 2, 1, 2}, Case{"right", 1, 3, 1}, Case{"middle", 1, 2, 1}}) {
        send("click", {{"x", ax}, {"y", ay}, {"button", c.button}, {"count", c.count}});
        const auto press = fixture_->waitFor([&](const Json& e) {
            return e["event"] == "press" && e["widget"] == "area" && e["count"] == c.lastCount;
        });
        ASSERT_TRUE(press) << c.button;
        EXPECT_EQ((*press)["button"], c.xButton) << c.button;
        EXPECT_EQ((*press)["x_root"], std::round(ax));
        EXPECT_EQ((*press)["y_root"], std::round(ay));
    }
}

TEST_P(X11Input, DragAndScrollReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const Json& area = fixture_->ready["area"];
    const double x1 = area["x"].get<double>() + 20, y1 = area["y"].get<double>() + 20;
    const double x2 = x1 + 200, y2 = y1 + 120;
    const Json reply = send("drag", {{"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}});
    EXPECT_EQ(reply["requested"], point(x2, y2));
    EXPECT_EQ(reply["observed"], point(x2, y2));
    const auto start = fixture_->waitForEvent("dragStart");
    const auto end = fixture_->waitForEvent("dragEnd");
    ASSERT_TRUE(start && end);
    EXPECT_EQ((*start)["x_root"], x1);
    EXPECT_EQ((*start)["y_root"], y1);
    EXPECT_EQ((*end)["x_root"], x2);
    EXPECT_EQ((*end)["y_root"], y2);

    // One wheel click per line: dy up (positive) and down, dx left (positive) and right.
    const auto [ax, ay] = fixture_->centre("area");
    send("scroll", {{"x", ax}, {"y", ay}, {"dy", 2}, {"dx", -1}});
    send("scroll", {{"x", ax}, {"y", ay}, {"dy", -1}, {"dx", 1}});
    std::vector<std::string> directions;
    while (directions.size() < 5) {
        const auto scroll = fixture_->waitFor([](const Json& e) { return e["event"] == "scroll"; });
        ASSERT_TRUE(scroll) << "scroll events so far: " << directions.size();
        directions.push_back((*scroll)["direction"]);
    }
    EXPECT_EQ(directions, (std::vector<std::string>{"up", "up", "right", "down", "left"}));
}

TEST_P(X11Input, TypedTextArrivesExactly) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    const int spareBefore = spareKeycodeCount(session_->display());
    ASSERT_GT(spareBefore, 0);

    const auto keysBefore = boundKeys(keyboardMap(session_->display()));
    ASSERT_FALSE(keysBefore.empty());

    const std::string text = mixedText();
    send("type", {{"text", text}});
    const auto typed =
        fixture_->waitFor([&](const Json& e) { return e["event"] == "text" && e["text"] == text; });
    EXPECT_TRUE(typed) << "wanted: " << text << "\ngot:    " << lastEntryText(*fixture_);
    // A keymap change covers the whole range between the keycodes it binds: the keys in
    // between keep their symbols, types and actions.
    const auto keysAfter = keyboardMap(session_->display());
    for (const auto& [keycode, line] : keysBefore) {
        EXPECT_EQ(keysAfter.count(keycode) ? keysAfter.at(keycode) : "", line)
            << "keycode " << keycode;
    }
    // Once typing rests, every borrowed keycode is bound to nothing again.
    EXPECT_EQ(waitForSpareKeycodes(session_->display(), spareBefore), spareBefore);
}

TEST_P(X11Input, KeyCombinationsReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    auto nextKey = [&] {
        return fixture_->waitFor([](const Json& e) {
            // The modifier keys' own presses are reported too; the key is what matters.
            return e["event"] == "key" && !std::string(e["keyval"]).starts_with("Super") &&
                   !std::string(e["keyval"]).starts_with("Shift") &&
                   !std::string(e["keyval"]).starts_with("Caps");
        });
    };
    struct Case {
        int keycode;
        std::uint64_t flags;
        const char* keyval;
        bool shift, super, lock;
    };
    const Case cases[] = {
        {0x00, 0x100000, "a", false, true, false},   // Command+A is Super+a
        {0x00, 0x20000, "A", true, false, false},    // Shift+a
        {0x00, 0x10000, "A", false, false, true},    // with Caps Lock on
        {0x00, 0x800000, "a", false, false, false},  // Fn is ignored; Caps Lock is off again
        {0x5A, 0, "F20", false, false, false},       // a key this keymap lacks
        {0x34, 0, nullptr, false, false, false},     // no key: nothing is posted
        {0x0B, 0, "b", false, false, false},
    };
    for (const Case& c : cases) {
        send("key", {{"keycode", c.keycode}, {"flags", c.flags}});
        if (!c.keyval) {
            continue;  // the next case's key is the next event
        }
        const auto key = nextKey();
        ASSERT_TRUE(key) << c.keyval;
        EXPECT_EQ((*key)["keyval"], c.keyval);
        EXPECT_EQ((*key)["shift"], c.shift) << c.keyval;
        EXPECT_EQ((*key)["super"], c.super) << c.keyval;
        EXPECT_EQ((*key)["lock"], c.lock) << c.keyval;
    }
    // The entry took the letters as text (GTK inserts a Super+a as "a"); F20 adds none.
    EXPECT_TRUE(fixture_->waitForSeen([](const Json& e) {
        return e["event"] == "text" && e["text"] == "aAAab";
    })) << "entry text: "
        << lastEntryText(*fixture_);
}

TEST_P(X11Input, TopologyReportsOneMonitor) {
    const Json reply = send("topology");
    EXPECT_EQ(reply["count"], 1);
    EXPECT_EQ(reply["main"], (Json{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}));
    ASSERT_EQ(reply["displays"].size(), 1u);
    const Json& display = reply["displays"][0];
    EXPECT_EQ(display["main"], true);
    EXPECT_GT(display["id"].get<std::int64_t>(), 0);
    EXPECT_EQ(display["x"], 0);
    EXPECT_EQ(display["y"], 0);
    EXPECT_EQ(display["w"], 1280);
    EXPECT_EQ(display["pw"], 1280);
    EXPECT_EQ(display["ph"], 800);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, X11Input, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

class X11Displays : public X11Input {
  protected:
    void SetUp() override {
        startSession(
            {.windowManager = GetParam(), .dbus = false, .monitors = 2, .primaryMonitor = false});
    }
};

TEST_P(X11Displays, MonitorLeftOfTheMainOneHasNegativeX) {
    // Two monitors side by side, the first is main: the second starts at x 640.
    Json reply = send("topology");
    ASSERT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["displays"][0]["main"], true);
    EXPECT_EQ(reply["displays"][1]["x"], 640);

    // Make the right one primary: the left one now lies at negative x, and pointer
    // positions are measured from the right one's corner.
    ASSERT_TRUE(session_->xrandr({"--delmonitor", "orv-1"})) << session_->lastError();
    ASSERT_TRUE(session_->xrandr({"--setmonitor", "*orv-1", "640/169x800/211+640+0", "none"}))
        << session_->lastError();
    reply = send("topology");
    ASSERT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["main"], (Json{{"x", 0}, {"y", 0}, {"w", 640}, {"h", 800}}));
    int mains = 0;
    for (const Json& display : reply["displays"]) {
        EXPECT_EQ(display["w"], 640);
        EXPECT_EQ(display["pw"], 640);
        EXPECT_EQ(display["ph"], 800);
        EXPECT_EQ(display["x"], display["main"] == true ? 0 : -640) << display.dump();
        mains += display["main"] == true ? 1 : 0;
    }
    EXPECT_EQ(mains, 1);
    EXPECT_NE(reply["displays"][0]["id"], reply["displays"][1]["id"]);
    EXPECT_EQ(send("move", point(-100, 10))["observed"], point(-100, 10));
    EXPECT_EQ(send("move", point(600, 799))["observed"], point(600, 799));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, X11Displays, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openbox" : "bare"; });

// Long mixed-script text into a GTK 3 and a GTK 4 entry: far more distinct characters
// than the keyboard has spare-key slots, so slots are rebound again and again while the
// application is still reading keys typed through them.
class X11Typing : public ::testing::TestWithParam<int> {};

TEST_P(X11Typing, LongMixedScriptTextArrivesExactly) {
    std::string error;
    auto session = DesktopSession::start({.dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    auto actuate = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    auto entry = TypingEntry::start(GetParam(), session->environment(), &error);
    ASSERT_TRUE(entry) << error;
    const auto centre = entry->centre(session->display());
    ASSERT_TRUE(centre);
    actuate->send(command("click", {{"x", centre->first}, {"y", centre->second}}));
    ASSERT_TRUE(entry->waitForFocus()) << "the entry never got the focus";
    const int spareBefore = spareKeycodeCount(session->display());
    ASSERT_GT(spareBefore, 0);

    constexpr std::size_t LENGTH = 2000;
    const std::string text = mixedScriptText(LENGTH);
    ASSERT_TRUE(entry->expect(LENGTH));
    // The entry takes 12-17 s for this text on a busy machine; the bound only keeps a
    // program that stopped answering from holding the test.
    const auto reply = actuate->send(command("type", {{"text", text}}), std::chrono::seconds(90));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
    // Reports come when the entry holds the whole length, or whenever it falls quiet.
    std::string got;
    while (const auto report = entry->nextText()) {
        got = *report;
        if (got == text || codePointCount(got) >= LENGTH) {
            break;
        }
    }
    EXPECT_TRUE(got == text) << whereTheyDiffer(text, got);
    EXPECT_EQ(waitForSpareKeycodes(session->display(), spareBefore), spareBefore);
}

INSTANTIATE_TEST_SUITE_P(Gtk, X11Typing, ::testing::Values(3, 4),
                         [](const auto& info) { return "gtk" + std::to_string(info.param); });

// Every command still answers while there is no X server, the pointer reads (-1, -1),
// and the program works again once a server is back on the same display.
TEST(X11ServerLoss, CommandsAnswerWithoutTheServerAndWorkAgainAfterItsReturn) {
    std::string error;
    auto session = DesktopSession::start({.dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    auto actuate = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    auto send = [&](const std::string& name, Json fields = Json::object()) {
        const auto reply = actuate->send(command(name, std::move(fields)));
        EXPECT_TRUE(reply) << "no reply to " << name;
        EXPECT_EQ(reply.value_or(Json::object())["ok"], true) << name;
        return reply.value_or(Json::object());
    };
    const Json unknown = point(-1, -1);
    EXPECT_EQ(send("move", point(10, 20))["observed"], point(10, 20));

    ASSERT_TRUE(session->stopX()) << session->lastError();
    EXPECT_EQ(send("cursor")["observed"], unknown);
    EXPECT_EQ(send("move", point(30, 40))["observed"], unknown);
    EXPECT_EQ(send("click", point(30, 40))["observed"], unknown);
    EXPECT_EQ(send("drag", {{"x2", 5}})["observed"], unknown);
    send("scroll", {{"dy", 3}});
    send("type", {{"text", "héllo"}});
    send("key", {{"keycode", 0}, {"flags", 0x100000}});
    const Json topology = send("topology");
    EXPECT_EQ(topology["count"], 0);
    EXPECT_TRUE(topology["displays"].empty());

    ASSERT_TRUE(session->startX()) << session->lastError();
    EXPECT_EQ(send("move", point(50, 60))["observed"], point(50, 60));
    EXPECT_EQ(send("cursor")["observed"], point(50, 60));
    EXPECT_EQ(send("topology")["count"], 1);
    EXPECT_EQ(actuate->finish(), 0);
}

// A server that stops answering (SIGSTOP: it keeps its socket and takes connections, but
// reads nothing) must cost each command a bounded wait, never hang it: every command
// answers as it does without a server, whether the server stopped under its live
// connections or its program connects while it is stopped, and the program works again
// once the server runs.
TEST(X11ServerLoss, CommandsAnswerAsWithoutTheServerWhileItAnswersNothing) {
    std::string error;
    auto session = DesktopSession::start({.dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    auto connected = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(connected) << error;
    const Json unknown = point(-1, -1);
    // After the server ran again: the connection attempts made while it was stopped
    // complete, and a command that looks before its attempt has may still answer as
    // without a server.
    auto eventually = [&](const Json& cmd, const std::string& field, const Json& value) {
        const auto until = std::chrono::steady_clock::now() + kReplyTimeout;
        auto answer = connected->send(cmd);
        while (answer && (*answer)[field] != value && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = connected->send(cmd);
        }
        ASSERT_TRUE(answer) << "no reply to " << cmd.dump();
        ASSERT_EQ((*answer)[field], value) << answer->dump();
    };
    struct Case {
        Json command;
        Json expected;  // fields of the reply, as without a server
    };
    const Case cases[] = {
        {command("cursor"), {{"observed", unknown}}},
        {command("topology"), {{"count", 0}, {"displays", Json::array()}}},
        {command("click", point(30, 40)), {{"observed", unknown}}},
        {command("type", {{"text", "héllo"}}), Json::object()},
        {command("key", {{"keycode", 0}, {"flags", 0x100000}}), Json::object()},
        {command("move", point(50, 60)), {{"observed", unknown}}},
    };
    // ActuateProcess::send waits kReplyTimeout at most: no reply is a hang.
    auto expectAnswer = [&](ActuateProcess& actuate, const Case& c) {
        const auto reply = actuate.send(c.command);
        ASSERT_TRUE(reply) << "no reply to " << c.command.dump();
        EXPECT_EQ((*reply)["ok"], true) << reply->dump();
        for (const auto& [field, value] : c.expected.items()) {
            EXPECT_EQ((*reply)[field], value) << reply->dump();
        }
    };

    // Each command meets a server that stopped under its program's live connections
    // (input and desktop), made again after the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE("connected before: " + c.command.dump());
        ASSERT_NO_FATAL_FAILURE(
            eventually(command("move", point(10, 20)), "observed", point(10, 20)));
        ASSERT_NO_FATAL_FAILURE(eventually(command("topology"), "count", 1));
        ASSERT_TRUE(session->pauseX()) << session->lastError();
        ASSERT_NO_FATAL_FAILURE(expectAnswer(*connected, c));
        ASSERT_TRUE(session->resumeX()) << session->lastError();
    }

    // A program that connects while the server is stopped; it ends while its connection
    // attempts still wait on the server.
    ASSERT_TRUE(session->pauseX()) << session->lastError();
    auto started = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(started) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE("started during: " + c.command.dump());
        ASSERT_NO_FATAL_FAILURE(expectAnswer(*started, c));
    }
    EXPECT_EQ(started->finish(), 0);
    ASSERT_TRUE(session->resumeX()) << session->lastError();

    ASSERT_NO_FATAL_FAILURE(eventually(command("move", point(70, 80)), "observed", point(70, 80)));
    ASSERT_NO_FATAL_FAILURE(eventually(command("cursor"), "observed", point(70, 80)));
    EXPECT_EQ(connected->finish(), 0);
}

TEST(X11ServerLoss, WithoutDisplayEveryCommandAnswers) {
    std::string error;
    auto session = DesktopSession::start({.x11 = false, .dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    auto actuate = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    for (const char* name : {"cursor", "move", "click", "drag"}) {
        const auto reply = actuate->send(command(name));
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ((*reply)["ok"], true) << name;
        EXPECT_EQ((*reply)["observed"], point(-1, -1)) << name;
    }
    for (const Json& cmd : {command("scroll", {{"dy", 1}}), command("type", {{"text", "x"}}),
                            command("key"), command("topology")}) {
        const auto reply = actuate->send(cmd);
        ASSERT_TRUE(reply) << cmd.dump();
        EXPECT_EQ((*reply)["ok"], true) << cmd.dump();
    }
    EXPECT_EQ(actuate->finish(), 0);
}

}  // namespace
}  // namespace orv::testing
