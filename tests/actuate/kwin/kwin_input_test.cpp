// orv-actuate's KWin input back end, end to end: the real program on pipes drives KWin
// headless (no X server at all), and a native Wayland GTK 3 window, covering its
// monitor, reports what reaches it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/unicode.h"
#include "tests/actuate/x11/x11_test_session.h"

namespace orv::testing {
namespace {

Json point(double x, double y) {
    return {{"x", x}, {"y", y}};
}

class KwinInput : public ::testing::Test {
  protected:
    void SetUp() override { startSession(1); }

    void startSession(int outputs, std::vector<OutputPosition> positions = {}) {
        std::string error;
        session_ =
            DesktopSession::start({.x11 = false,
                                   .kwin = KwinOptions{.outputs = outputs,
                                                       .fakeInputPrograms = {ORV_ACTUATE_BINARY},
                                                       .positions = std::move(positions)}},
                                  &error);
        ASSERT_TRUE(session_) << error;
        actuate_ = ActuateProcess::start(session_->environment(), &error);
        ASSERT_TRUE(actuate_) << error;
    }

    std::vector<std::string> fixtureEnvironment() const {
        auto env = session_->environment();
        env.push_back("NO_AT_BRIDGE=1");
        env.push_back("GDK_BACKEND=wayland");
        env.push_back("ORV_FIXTURE_FULLSCREEN=1");
        env.push_back("ORV_FIXTURE_SMOOTH_SCROLL=1");
        return env;
    }

    void startFixture() {
        std::string error;
        fixture_ = InputFixture::start(fixtureEnvironment(), &error);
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

    void focusEntry() {
        const auto [x, y] = fixture_->centre("entry");
        send("click", point(x, y));
        ASSERT_TRUE(fixture_->waitForEvent("focus")) << "the entry never got the focus";
    }

    // The clipboard's text once it is `wanted`, read again and again for at most 10 s:
    // the clipboard is given back a while after the last paste.
    std::optional<std::string> clipboardOnceItIs(const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::optional<std::string> text;
        while (text != wanted && std::chrono::steady_clock::now() < deadline) {
            text = clipboardTool({"wl-paste", "--no-newline"});
        }
        return text;
    }

    // A tool of wl-clipboard run to its end in the session; its output.
    std::optional<std::string> clipboardTool(const std::vector<std::string>& argv) {
        auto child = spawn(argv, session_->environment());
        if (!child) {
            return std::nullopt;
        }
        const ChildRun run = runToEnd(*child, {.limit = std::chrono::seconds(10)});
        if (!run.exited || run.status != 0) {
            return std::nullopt;
        }
        return run.output;
    }

    // "move" to each point, then "cursor": both read the point back (KWin keeps the
    // pointer at whole points, and pushes it back from the top-left corner, whose
    // screen-edge action it reserves: no point here is in a corner of the layout).
    void expectCursorReadsBack(const std::vector<Json>& points) {
        for (const Json& at : points) {
            EXPECT_EQ(send("move", at)["observed"], at) << at.dump();
            EXPECT_EQ(send("cursor")["observed"], at) << at.dump();
        }
    }

    std::unique_ptr<DesktopSession> session_;
    std::unique_ptr<ActuateProcess> actuate_;
    std::unique_ptr<InputFixture> fixture_;
};

TEST_F(KwinInput, ClicksReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const auto [bx, by] = fixture_->centre("button");
    EXPECT_EQ(send("click", point(bx, by))["requested"], point(bx, by));
    EXPECT_TRUE(fixture_->waitForEvent("clicked")) << "the button was not activated";

    const auto [ax, ay] = fixture_->centre("area");
    struct Case {
        const char* button;
        int count;
        int gdkButton;
        int lastCount;
    };
    for (const Case& c : {Case{"left", 2, 1, 2}, Case{"right", 1, 3, 1}, Case{"middle", 1, 2, 1}}) {
        send("click", {{"x", ax}, {"y", ay}, {"button", c.button}, {"count", c.count}});
        const auto press = fixture_->waitFor([&](const Json& e) {
            return e["event"] == "press" && e["widget"] == "area" && e["count"] == c.lastCount;
        });
        ASSERT_TRUE(press) << c.button;
        EXPECT_EQ((*press)["button"], c.gdkButton) << c.button;
        EXPECT_NEAR((*press)["x_root"].get<double>(), ax, 0.5) << c.button;
        EXPECT_NEAR((*press)["y_root"].get<double>(), ay, 0.5) << c.button;
    }
}

TEST_F(KwinInput, DragReachesTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const Json& area = fixture_->ready["area"];
    const double x1 = area["x"].get<double>() + 20, y1 = area["y"].get<double>() + 20;
    const double x2 = x1 + 200, y2 = y1 + 120;
    send("drag", {{"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}});
    const auto start = fixture_->waitForEvent("dragStart");
    const auto end = fixture_->waitForEvent("dragEnd");
    ASSERT_TRUE(start && end);
    EXPECT_EQ((*start)["x_root"], x1);
    EXPECT_EQ((*start)["y_root"], y1);
    EXPECT_EQ((*end)["x_root"], x2);
    EXPECT_EQ((*end)["y_root"], y2);
}

TEST_F(KwinInput, ScrollReachesTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    // Wayland wheels are smooth: one line is a delta of 1 in GTK's units, down and right
    // positive, so a command's deltas add up to minus its lines (dy up is positive for the
    // host, dx left likewise).
    const auto [ax, ay] = fixture_->centre("area");
    struct Case {
        int dy, dx;
    };
    for (const Case& c : {Case{2, 0}, Case{-1, 0}, Case{0, 1}, Case{0, -3}, Case{1, -1}}) {
        send("scroll", {{"x", ax}, {"y", ay}, {"dy", c.dy}, {"dx", c.dx}});
        double dy = 0, dx = 0;
        while (std::abs(dy) < std::abs(c.dy) || std::abs(dx) < std::abs(c.dx)) {
            const auto scroll = fixture_->waitFor([](const Json& e) {
                return e["event"] == "scroll" && (e["dx"] != 0.0 || e["dy"] != 0.0);
            });
            ASSERT_TRUE(scroll) << c.dy << "," << c.dx << " so far " << dy << "," << dx;
            dy += (*scroll)["dy"].get<double>();
            dx += (*scroll)["dx"].get<double>();
        }
        EXPECT_EQ(dy, -c.dy) << c.dy << "," << c.dx;
        EXPECT_EQ(dx, -c.dx) << c.dy << "," << c.dx;
    }
}

TEST_F(KwinInput, KeyCombinationsReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    auto nextKey = [&] {
        return fixture_->waitFor([](const Json& e) {
            return e["event"] == "key" && !std::string(e["keyval"]).starts_with("Super") &&
                   !std::string(e["keyval"]).starts_with("Shift");
        });
    };
    struct Case {
        int keycode;
        std::uint64_t flags;
        const char* keyval;
        bool shift, super;
    };
    const Case cases[] = {
        {0x00, 0x100000, "a", false, true},  // Command+A is Super+a
        {0x00, 0x20000, "A", true, false},   // Shift+a
        {0x0B, 0, "b", false, false},
    };
    for (const Case& c : cases) {
        send("key", {{"keycode", c.keycode}, {"flags", c.flags}});
        const auto key = nextKey();
        ASSERT_TRUE(key) << c.keyval;
        EXPECT_EQ((*key)["keyval"], c.keyval);
        EXPECT_EQ((*key)["shift"], c.shift) << c.keyval;
        EXPECT_EQ((*key)["super"], c.super) << c.keyval;
    }
    EXPECT_TRUE(fixture_->waitForSeen([](const Json& e) {
        return e["event"] == "text" && e["text"] == "aAb";
    })) << "entry text: "
        << lastEntryText(*fixture_);
}

TEST_F(KwinInput, TypedTextArrivesExactlyAndTheClipboardIsGivenBack) {
    ASSERT_NO_FATAL_FAILURE(startFixture());
    ASSERT_NO_FATAL_FAILURE(focusEntry());
    // What the user had copied: served by wl-copy until someone else takes the clipboard.
    const std::string saved = "the user's clipboard ✓";
    auto copier = spawn({"wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", saved},
                        session_->environment());
    ASSERT_TRUE(copier);
    ASSERT_EQ(clipboardOnceItIs(saved), saved) << "wl-copy never held the clipboard";
    const auto typesBefore = clipboardTool({"wl-paste", "--list-types"});

    const std::string text = mixedText();
    send("type", {{"text", text}});
    const auto typed =
        fixture_->waitFor([&](const Json& e) { return e["event"] == "text" && e["text"] == text; });
    EXPECT_TRUE(typed) << "wanted: " << text << "\ngot:    " << lastEntryText(*fixture_);

    EXPECT_EQ(clipboardOnceItIs(saved), saved);
    EXPECT_EQ(clipboardTool({"wl-paste", "--list-types"}), typesBefore);
    // Typing keeps the text the layout has on keys, and a second text still finds the
    // clipboard as the user left it.
    send("type", {{"text", " ok ß"}});
    EXPECT_TRUE(fixture_->waitFor([&](const Json& e) {
        return e["event"] == "text" && e["text"] == text + " ok ß";
    })) << lastEntryText(*fixture_);
    EXPECT_EQ(clipboardOnceItIs(saved), saved);
}

TEST_F(KwinInput, TopologyReportsOneMonitor) {
    const Json reply = send("topology");
    EXPECT_EQ(reply["count"], 1);
    EXPECT_EQ(reply["main"], (Json{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}));
    ASSERT_EQ(reply["displays"].size(), 1u);
    const Json& display = reply["displays"][0];
    EXPECT_EQ(display["main"], true);
    EXPECT_GT(display["id"].get<std::int64_t>(), 0);
    EXPECT_EQ(display["pw"], 1280);
    EXPECT_EQ(display["ph"], 800);
}

// The pointer position comes from a script KWin runs; every script is unloaded again
// and its file removed.
TEST_F(KwinInput, CursorReadsBackWhereThePointerWasMoved) {
    expectCursorReadsBack({point(100, 200), point(0, 400), point(1279, 799), point(640, 1)});
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const auto [bx, by] = fixture_->centre("button");
    const Json clicked = send("click", point(std::round(bx), std::round(by)));
    EXPECT_EQ(clicked["observed"], clicked["requested"]);
    EXPECT_TRUE(fixture_->waitForEvent("clicked"));

    const std::filesystem::path scripts =
        std::filesystem::path(session_->directory()) / "runtime/orv-kwin-scripts";
    const auto status = std::filesystem::status(scripts);
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(scripts)) << "a script file was left behind";
    // KWin 5 lists a loaded script as the object /ID.
    auto introspect = spawn({"gdbus", "introspect", "--session", "-d", "org.kde.KWin", "-o", "/"},
                            session_->environment());
    ASSERT_TRUE(introspect);
    const ChildRun objects = runToEnd(*introspect, {.limit = std::chrono::seconds(10)});
    ASSERT_TRUE(objects.exited && objects.status == 0) << objects.output;
    EXPECT_NE(objects.output.find("node Scripting"), std::string::npos) << objects.output;
    EXPECT_FALSE(std::regex_search(objects.output, std::regex("node [0-9]+ ")))
        << "a script is still loaded:\n"
        << objects.output;
}

class KwinDisplays : public KwinInput {
  protected:
    void SetUp() override { startSession(2); }
};

TEST_F(KwinDisplays, TwoOutputsSideBySide) {
    const Json reply = send("topology");
    ASSERT_EQ(reply["count"], 2) << reply.dump();
    EXPECT_EQ(reply["displays"][0]["main"], true);
    EXPECT_EQ(reply["displays"][0]["x"], 0);
    EXPECT_EQ(reply["displays"][1]["main"], false);
    EXPECT_EQ(reply["displays"][1]["x"], 1280);
    EXPECT_EQ(reply["displays"][1]["w"], 1280);
    EXPECT_NE(reply["displays"][0]["id"], reply["displays"][1]["id"]);
    expectCursorReadsBack({point(1500, 300), point(2559, 799), point(1279, 400), point(10, 10)});
}

// The second output placed left of the main one (as a display settings tool places
// it): it lies at negative x, and the pointer lands and reads back there.
class KwinDisplayLeftOfMain : public KwinInput {
  protected:
    void SetUp() override { startSession(2, {{0, 0}, {-1280, 0}}); }
};

TEST_F(KwinDisplayLeftOfMain, TopologyPointerAndClicksReachIt) {
    const Json reply = send("topology");
    ASSERT_EQ(reply["count"], 2) << reply.dump();
    EXPECT_EQ(reply["main"], (Json{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}));
    EXPECT_EQ(reply["displays"][0]["main"], true);
    EXPECT_EQ(reply["displays"][1]["x"], -1280);
    EXPECT_EQ(reply["displays"][1]["y"], 0);
    EXPECT_EQ(reply["displays"][1]["main"], false);
    expectCursorReadsBack({point(-640, 400), point(-1280, 400), point(-1, 799), point(300, 300)});

    // KWin puts a new window on the output that holds the pointer: the fixture covers
    // the left output, and reports points relative to it.
    send("move", point(-640, 400));
    ASSERT_NO_FATAL_FAILURE(startFixture());
    const auto [ax, ay] = fixture_->centre("area");
    const Json at = point(std::round(ax) - 1280, std::round(ay));
    const Json clicked = send("click", at);
    EXPECT_EQ(clicked["observed"], at);
    const auto press = fixture_->waitFor(
        [](const Json& e) { return e["event"] == "press" && e["widget"] == "area"; });
    ASSERT_TRUE(press) << "the click on the left output did not reach the window there";
    EXPECT_NEAR((*press)["x_root"].get<double>(), std::round(ax), 0.5);
    EXPECT_NEAR((*press)["y_root"].get<double>(), std::round(ay), 0.5);
}

// KWin lists first an output right of the one at its origin (a laptop's panel placed
// right of an external monitor): the main monitor is still the one at the origin, and
// the pointer moved to the middle of what "topology" calls main is there for the
// applications too (a new window opens on the output that holds the pointer).
class KwinMainListedSecond : public KwinInput {
  protected:
    void SetUp() override { startSession(2, {{1280, 0}, {0, 0}}); }
};

TEST_F(KwinMainListedSecond, InputLandsOnTheMonitorTopologyCallsMain) {
    const Json reply = send("topology");
    ASSERT_EQ(reply["count"], 2) << reply.dump();
    EXPECT_EQ(reply["main"], (Json{{"x", 0}, {"y", 0}, {"w", 1280}, {"h", 800}}));
    EXPECT_EQ(reply["displays"][0]["main"], false);
    EXPECT_EQ(reply["displays"][0]["x"], 1280);
    EXPECT_EQ(reply["displays"][1]["main"], true);

    send("move", point(640, 400));
    ASSERT_NO_FATAL_FAILURE(startFixture());
    EXPECT_EQ(fixture_->ready["monitor"]["x"], 0)
        << "the pointer was not on the main monitor: " << fixture_->ready.dump();
    const auto [ax, ay] = fixture_->centre("area");
    send("click", point(std::round(ax), std::round(ay)));
    const auto press = fixture_->waitFor(
        [](const Json& e) { return e["event"] == "press" && e["widget"] == "area"; });
    ASSERT_TRUE(press) << "the click on the main monitor did not reach the window there";
    EXPECT_NEAR((*press)["x_root"].get<double>(), std::round(ax), 0.5);
}

// KWin hides its fake input from a program no .desktop file names: that program's
// pointer commands answer with the unknown point and its click does not reach the
// window, while a copy of the same binary that a .desktop file names is heard (its
// click is the first press the window sees). The monitors are read either way.
TEST(KwinPermission, OnlyTheProgramTheDesktopFileNamesSynthesisesInput) {
    const auto copy = std::filesystem::temp_directory_path() /
                      ("orv-actuate-kwin-permitted-" + std::to_string(getpid()));
    std::error_code ec;
    std::filesystem::copy_file(ORV_ACTUATE_BINARY, copy,
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    struct RemoveCopy {
        std::filesystem::path path;
        ~RemoveCopy() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } removeCopy{copy};

    std::string error;
    auto session = DesktopSession::start(
        {.x11 = false, .kwin = KwinOptions{.fakeInputPrograms = {copy.string()}}}, &error);
    ASSERT_TRUE(session) << error;
    auto refused = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(refused) << error;
    auto permitted = spawn({copy.string()}, session->environment());
    ASSERT_TRUE(permitted);
    const auto ready = readLine(permitted->stdoutFd, kReplyTimeout);
    ASSERT_TRUE(ready && ready->find("\"ready\"") != std::string::npos) << ready.value_or("");
    auto env = session->environment();
    for (const char* extra :
         {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland", "ORV_FIXTURE_FULLSCREEN=1"}) {
        env.push_back(extra);
    }
    auto fixture = InputFixture::start(env, &error);
    ASSERT_TRUE(fixture) << error;
    const auto [ax, ay] = fixture->centre("area");

    const auto click = refused->send(command("click", {{"x", ax}, {"y", ay}, {"button", "right"}}));
    ASSERT_TRUE(click);
    EXPECT_EQ((*click)["ok"], true);
    EXPECT_EQ((*click)["observed"], point(-1, -1));
    const auto topology = refused->send(command("topology"));
    ASSERT_TRUE(topology);
    EXPECT_EQ((*topology)["count"], 1);

    ASSERT_TRUE(permitted->write(command("click", point(ax, ay)).dump() + "\n"));
    ASSERT_TRUE(readLine(permitted->stdoutFd, kReplyTimeout));
    const auto press = fixture->waitFor([](const Json& e) { return e["event"] == "press"; });
    ASSERT_TRUE(press) << "the permitted program's click did not arrive";
    EXPECT_EQ((*press)["button"], 1) << "the refused program's right click arrived first";
    EXPECT_EQ(refused->finish(), 0);
}

}  // namespace
}  // namespace orv::testing
