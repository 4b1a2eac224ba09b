// orv-actuate's accessibility commands against real GTK windows on a private
// accessibility bus: what the snapshot lists, what the actions do in the application,
// the error texts, and a bus or an application that does not answer.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "actuate/accessibility/atspi/atspi_accessibility.h"
#include "actuate/accessibility/ax_command_handler.h"
#include "tests/actuate/atspi/ax_session.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

// Application identifiers of this test process: tests of other processes run beside it
// with their own fixtures, and the process table is the whole machine's.
std::string appId(const std::string& name) {
    return "ax-" + name + "-" + std::to_string(getpid());
}
const std::string kMixed = appId("mixed");
const std::string kButtons = appId("buttons");
const std::string kRenamed = appId("renamed");
const std::string kHung = appId("hung");
const std::string kHuge = appId("huge");
const std::string kRestart = appId("restart");
const std::string kNothing = appId("nothing");
const std::string kQt = appId("qt");
const std::string kUnixexec = appId("unixexec");
const std::string kBacklog = appId("backlog");
const std::string kBorrow = appId("borrow");

// Waits until the application's window is listed; the reply names what went wrong.
::testing::AssertionResult listed(Actuate& actuate, const std::string& id) {
    std::optional<Json> reply = actuate.snapshotWhenListed(id);
    if (reply && reply->value("ok", false)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << id << " never listed: " << (reply ? reply->dump() : "no reply");
}

class AtspiAx : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        session_ =
            DesktopSession::start(
                SessionOptions{
                    .x11 = true, .windowManager = false, .dbus = true, .accessibility = true},
                &error)
                .release();
        ASSERT_TRUE(session_) << error;
        mixed_ = startFixture(*session_, "mixed", kMixed, &error).release();
        ASSERT_TRUE(mixed_) << error;
        buttons_ = startFixture(*session_, "buttons", kButtons, &error).release();
        ASSERT_TRUE(buttons_) << error;
    }
    static void TearDownTestSuite() {
        delete mixed_;
        delete buttons_;
        delete session_;
    }

    void SetUp() override {
        ASSERT_TRUE(session_ && mixed_ && buttons_);
        std::string error;
        actuate_ = Actuate::start(session_->environment(), &error);
        ASSERT_TRUE(actuate_) << error;
    }

    Json perform(const Json& fields) {
        Json command = fields;
        command["cmd"] = "axPerform";
        command["bundleId"] = command.value("bundleId", kMixed);
        return actuate_->ask(command).value_or(Json());
    }

    static DesktopSession* session_;
    static AxFixture* mixed_;
    static AxFixture* buttons_;
    std::unique_ptr<Actuate> actuate_;
};

DesktopSession* AtspiAx::session_ = nullptr;
AxFixture* AtspiAx::mixed_ = nullptr;
AxFixture* AtspiAx::buttons_ = nullptr;

Json entry(int ref, const std::string& role, const std::string& name, bool enabled = true) {
    return {{"ref", ref}, {"role", role}, {"name", name}, {"enabled", enabled}};
}

TEST_F(AtspiAx, SnapshotListsTheNamedControlsInPreOrderDownToDepthTwentyEight) {
    std::optional<Json> reply = actuate_->snapshotWhenListed(kMixed);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->value("ok", false), true) << reply->dump();
    Json expected = Json::array({
        entry(0, "AXButton", "OK"),
        entry(1, "AXButton", "Cancel"),  // "  Cancel\n" trimmed
        entry(2, "AXButton", "Delete", false),
        entry(3, "AXButton", "Only a tooltip"),
        entry(4, "AXButton", "Save"),  // the icon's name
        entry(5, "AXTextField", "Search here"),
        entry(6, "AXTextField", "text field"),
        entry(7, "AXCheckBox", "Remember me"),
        entry(8, "AXToggle", "Bold"),
        entry(9, "AXToggle", "Wi-Fi"),
        entry(10, "AXComboBox", "Red"),
        entry(11, "AXSlider", "Volume"),
        // GTK 3's link button has the push-button role.
        entry(12, "AXButton", "Help page"),
    });
    for (int depth = 3; depth <= 28; ++depth) {
        expected.push_back(entry(10 + depth, "AXButton", "Depth " + std::to_string(depth)));
    }
    EXPECT_EQ((*reply)["elements"], expected);

    std::optional<Json> again = actuate_->ask({{"cmd", "axSnapshot"}, {"bundleId", kMixed}});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["elements"], (*reply)["elements"]);
}

TEST_F(AtspiAx, TwoHundredButtonsGiveTheFirstEighty) {
    std::optional<Json> reply = actuate_->snapshotWhenListed(kButtons);
    ASSERT_TRUE(reply);
    const Json& elements = (*reply)["elements"];
    ASSERT_EQ(elements.size(), 80u) << reply->dump();
    for (int i = 0; i < 80; ++i) {
        EXPECT_EQ(elements[i], entry(i, "AXButton", "Button " + std::to_string(i)));
    }
}

// The pipelined fetch, with and without the bulk read, against the blocking per-node
// walk, on both windows.
TEST_F(AtspiAx, PrefetchedSnapshotsEqualTheBlockingWalk) {
    ASSERT_TRUE(listed(*actuate_, kMixed));
    ASSERT_TRUE(listed(*actuate_, kButtons));
    session_->exportToThisProcess();
    struct Path {
        const char* what;
        actuate::atspi::AtspiOptions options;
    };
    const Path paths[] = {
        {"blocking", {.prefetch = false, .bulkRead = false}},
        {"pipelined", {.prefetch = true, .bulkRead = false}},
        {"bulk, else pipelined", {.prefetch = true, .bulkRead = true}},
    };
    for (const std::string& id : {kMixed, kButtons}) {
        std::vector<Json> lists;
        std::vector<std::size_t> requests;
        for (const Path& path : paths) {
            auto owned = std::make_unique<actuate::atspi::AtspiAccessibility>(path.options);
            auto* service = owned.get();
            actuate::AxCommandHandler handler(std::move(owned));
            std::size_t before = service->requestsSent();
            actuate::AxOutcome outcome = handler.snapshot(id);
            requests.push_back(service->requestsSent() - before);
            ASSERT_TRUE(outcome.ok) << path.what << ": " << outcome.error;
            lists.push_back(outcome.result["elements"]);
        }
        EXPECT_GT(lists[0].size(), 30u) << id;
        EXPECT_EQ(lists[1], lists[0]) << id;
        EXPECT_EQ(lists[2], lists[0]) << id;
        // Each path took its own road: the pipeline asks for the same facts in fewer
        // requests, the bulk read answers nearly all of them in one.
        EXPECT_LT(requests[1], requests[0]) << id;
        EXPECT_LT(requests[2] * 4, requests[1]) << id;
    }
}

// A box of more children than come in one reply, most of them not listed (unnamed or
// hidden), in GTK 3 (which gives many children to one reply) and in Qt 5 (which does not,
// so they are read one at a time): every path gives the blocking walk's list, which is the
// first 80 named and shown buttons in order.
TEST_F(AtspiAx, ABoxOfManyChildrenGivesTheBlockingWalksListOnEveryPath) {
    Json expected = Json::array();
    for (int i = 0; expected.size() < 80; ++i) {
        if (i % 3 != 1 && i % 5 != 2) {
            expected.push_back(entry(static_cast<int>(expected.size()), "AXButton",
                                     "Button " + std::to_string(i)));
        }
    }
    struct Toolkit {
        const char* name;
        std::vector<std::string> env;
    };
    const Toolkit toolkits[] = {
        {"gtk3", {}},
        {"qt5", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb"}},
    };
    session_->exportToThisProcess();
    for (const Toolkit& toolkit : toolkits) {
        std::string id = appId(std::string("sparse-") + toolkit.name);
        std::vector<std::string> env = toolkit.env;
        env.insert(env.end(), {"ORV_AX_BUTTONS=1500", "ORV_AX_SPARSE=1"});
        std::string error;
        auto fixture = startScriptFixture(*session_, ORV_AX_BOX, toolkit.name, id, &error, env);
        ASSERT_TRUE(fixture) << error;
        ASSERT_TRUE(listed(*actuate_, id));
        std::vector<std::size_t> requests;
        for (auto [prefetch, bulkRead] : {std::pair{false, false}, {true, false}, {true, true}}) {
            auto owned = std::make_unique<actuate::atspi::AtspiAccessibility>(
                actuate::atspi::AtspiOptions{prefetch, bulkRead});
            auto* service = owned.get();
            actuate::AxCommandHandler handler(std::move(owned));
            std::size_t before = service->requestsSent();
            actuate::AxOutcome outcome = handler.snapshot(id);
            requests.push_back(service->requestsSent() - before);
            EXPECT_EQ(outcome.result["elements"], expected)
                << toolkit.name << ", prefetch " << prefetch << ", bulk " << bulkRead << ": "
                << outcome.error;
        }
        EXPECT_LT(requests[1], requests[0]) << toolkit.name;
    }
}

TEST_F(AtspiAx, ActionsReachTheApplication) {
    ASSERT_TRUE(listed(*actuate_, kMixed));
    struct Case {
        Json fields;
        std::string performed;
        std::string logged;
    };
    const Case cases[] = {
        {{{"ref", 0}}, "pressed AXButton OK", "activated OK"},
        {{{"ref", 7}, {"action", "press"}},
         "pressed AXCheckBox Remember me",
         "toggled Remember me 1"},
        {{{"ref", 5}, {"action", "focus"}}, "focused AXTextField Search here", "focus entry"},
        {{{"ref", 5}, {"action", "setValue"}, {"text", "hello world"}},
         "set AXTextField Search here",
         "text entry hello world"},
        {{{"ref", 11}, {"action", "setValue"}, {"text", "42"}, {"expect", "Volume"}},
         "set AXSlider Volume",
         "value Volume 42"},
    };
    for (const Case& c : cases) {
        Json reply = perform(c.fields);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_EQ(reply.value("performed", ""), c.performed) << reply.dump();
        EXPECT_TRUE(mixed_->waitFor(c.logged)) << "the fixture never logged: " << c.logged;
    }
}

TEST_F(AtspiAx, ActionErrorsComeInOrderOfPrecedence) {
    ASSERT_TRUE(listed(*actuate_, kMixed));
    struct Case {
        Json fields;
        std::string error;
    };
    const Case cases[] = {
        {{{"ref", 99}, {"action", "bogus"}}, "element 99 is no longer on screen"},
        {Json::object(), "element -1 is no longer on screen"},
        {{{"ref", 2}, {"expect", "Remove"}},
         "the window changed \u2014 element 2 is now 'Delete', not 'Remove'"},
        {{{"ref", 2}, {"action", "bogus"}}, "'Delete' is disabled"},
        {{{"ref", 0}, {"action", "Press"}}, "unknown ax action Press"},
        {{{"ref", 0}, {"action", "setValue"}, {"text", "x"}},
         "this control does not accept a value directly"},
        {{{"ref", 11}, {"action", "setValue"}, {"text", "loud"}},
         "this control does not accept a value directly"},
        {{{"ref", 11}, {"action", "press"}}, "press was refused by the application"},
        {{{"bundleId", kNothing}, {"ref", 0}}, "no running application with bundle id " + kNothing},
    };
    for (const Case& c : cases) {
        Json reply = perform(c.fields);
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        EXPECT_EQ(reply.value("error", ""), c.error) << c.fields.dump();
    }
}

TEST_F(AtspiAx, ARenamedControlFailsTheExpectedName) {
    std::string error;
    auto fixture = startFixture(*session_, "mixed", kRenamed, &error);
    ASSERT_TRUE(fixture) << error;
    ASSERT_TRUE(listed(*actuate_, kRenamed));
    fixture->send("rename OK Okay");
    ASSERT_TRUE(fixture->waitFor("renamed OK Okay"));
    Json reply = perform({{"bundleId", kRenamed}, {"ref", 0}, {"expect", "OK"}});
    EXPECT_EQ(reply.value("error", ""),
              "the window changed \u2014 element 0 is now 'Okay', not 'OK'");
    reply = perform({{"bundleId", kRenamed}, {"ref", 0}, {"expect", "Okay"}});
    EXPECT_EQ(reply.value("performed", ""), "pressed AXButton Okay");
}

// What a snapshot of an application that ran out of time may answer: the time-out text,
// or a list that is the start of `full` (never an empty list, never "no open window").
::testing::AssertionResult timeOutOrStartOf(const std::optional<Json>& reply, const std::string& id,
                                            const Json& full) {
    if (!reply) {
        return ::testing::AssertionFailure() << "no reply";
    }
    if (!reply->value("ok", false)) {
        if (reply->value("error", "") == id + " did not answer in time") {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "not the time-out text: " << reply->dump();
    }
    const Json& elements = (*reply)["elements"];
    if (elements.empty() || elements.size() > full.size()) {
        return ::testing::AssertionFailure() << "not a start of the list: " << reply->dump();
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i] != full[i]) {
            return ::testing::AssertionFailure()
                   << "element " << i << " differs: " << reply->dump();
        }
    }
    return ::testing::AssertionSuccess();
}

// Stopped before the snapshot, the application leaves its first request unanswered and
// the snapshot says so; stopped while the snapshot runs, it gets the time-out text or
// what was listed before it stopped. Either way the program goes on answering.
TEST_F(AtspiAx, AStoppedApplicationGetsTheTimeOutText) {
    std::string error;
    auto fixture = startFixture(*session_, "mixed", kHung, &error);
    ASSERT_TRUE(fixture) << error;
    std::optional<Json> full = actuate_->snapshotWhenListed(kHung);
    ASSERT_TRUE(full && full->value("ok", false));
    for (bool stopFirst : {true, false}) {
        int id = 0;
        if (stopFirst) {
            ASSERT_EQ(kill(fixture->pid, SIGSTOP), 0);
            id = actuate_->send({{"cmd", "axSnapshot"}, {"bundleId", kHung}});
        } else {
            id = actuate_->send({{"cmd", "axSnapshot"}, {"bundleId", kHung}});
            ASSERT_EQ(kill(fixture->pid, SIGSTOP), 0);
        }
        // A snapshot asks for at most six seconds in all.
        std::optional<Json> reply = actuate_->replyTo(id, 15s);
        kill(fixture->pid, SIGCONT);
        if (stopFirst) {
            ASSERT_TRUE(reply) << "no reply within 15 s";
            EXPECT_EQ(reply->value("error", ""), kHung + " did not answer in time");
        } else {
            EXPECT_TRUE(timeOutOrStartOf(reply, kHung, (*full)["elements"]));
        }
        std::optional<Json> ping = actuate_->ask({{"cmd", "ping"}});
        ASSERT_TRUE(ping);
        EXPECT_EQ(ping->value("ok", false), true);
    }
}

// A window of 10,000 labels after its 5 buttons: its application takes longer to send
// the whole tree (or a list of 10,005 children) than one request may wait, so the
// snapshot reads that box's children one at a time and gives the 5 buttons.
TEST_F(AtspiAx, AHugeWindowGivesItsFirstElements) {
    std::string error;
    auto fixture = startFixture(*session_, "huge", kHuge, &error);
    ASSERT_TRUE(fixture) << error;
    Json buttons = Json::array();
    for (int i = 0; i < 5; ++i) {
        buttons.push_back(entry(i, "AXButton", "Button " + std::to_string(i)));
    }
    // Until the application has published its tree nothing of it is found ("no open
    // window"), and for seconds after that its accessibility bridge is busy making the
    // objects of all its labels and answers nothing (the time-out text). From the first
    // snapshot it answers, every snapshot gives the buttons.
    const std::string noWindow = kHuge + " has no open window to inspect";
    const std::string noAnswer = kHuge + " did not answer in time";
    std::optional<Json> reply;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
        reply = actuate_->ask({{"cmd", "axSnapshot"}, {"bundleId", kHuge}});
    } while (reply &&
             (reply->value("error", "") == noWindow || reply->value("error", "") == noAnswer) &&
             std::chrono::steady_clock::now() < deadline && usleep(50 * 1000) == 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("elements", Json()), buttons) << reply->dump();
    for (int round = 0; round < 2; ++round) {
        reply = actuate_->ask({{"cmd", "axSnapshot"}, {"bundleId", kHuge}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("elements", Json()), buttons) << reply->dump();
    }
}

// An application that names a program as its own bus (unixexec:) gets nothing run: its
// address is refused and its tree is read over the accessibility bus instead.
TEST_F(AtspiAx, AnApplicationNamingAProgramAsItsBusGetsNothingRun) {
    const std::string marker = session_->directory() + "/unixexec-ran-" + kUnixexec;
    std::string error;
    auto fixture =
        startFixture(*session_, "unixexec", kUnixexec, &error, {"ORV_AX_MARKER=" + marker});
    ASSERT_TRUE(fixture) << error;
    std::optional<Json> reply = actuate_->snapshotWhenListed(kUnixexec);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("elements", Json()), Json::array({entry(0, "AXButton", "Press me")}))
        << reply->dump();
    ASSERT_TRUE(fixture->waitFor("asked address", 5s)) << "the address was never asked for";
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the application's program ran";
    std::optional<Json> ping = actuate_->ask({{"cmd", "ping"}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->value("ok", false), true);
}

// An application that gives another application's own bus as its own (here the mixed
// window's): that socket's listener is not the application, so its tree is read over
// the accessibility bus, and the other application's controls are never listed for it.
TEST_F(AtspiAx, AnApplicationNamingAnotherApplicationsBusHasItsOwnTreeRead) {
    std::string error;
    auto fixture = startFixture(*session_, "borrow", kBorrow, &error);
    ASSERT_TRUE(fixture) << error;
    std::optional<Json> reply = actuate_->snapshotWhenListed(kBorrow);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("elements", Json()), Json::array({entry(0, "AXButton", "Press me")}))
        << reply->dump();
    EXPECT_TRUE(fixture->waitFor("borrowed", 5s))
        << "the address was never asked for, or there was no other application's to give";
}

// An application whose own bus is a socket that never takes a connection (its backlog
// full): the connect is given up after one request's time and the tree is read over the
// accessibility bus, snapshot after snapshot.
TEST_F(AtspiAx, AnApplicationWhoseBusNeverAcceptsIsReadOverTheBus) {
    const std::string socket = session_->directory() + "/backlog-" + kBacklog;
    std::string error;
    auto fixture =
        startFixture(*session_, "backlog", kBacklog, &error, {"ORV_AX_SOCKET=" + socket});
    ASSERT_TRUE(fixture) << error;
    for (int round = 0; round < 3; ++round) {
        std::optional<Json> reply = actuate_->snapshotWhenListed(kBacklog);
        ASSERT_TRUE(reply) << "no reply in round " << round;
        EXPECT_EQ(reply->value("elements", Json()), Json::array({entry(0, "AXButton", "Press me")}))
            << reply->dump();
    }
    EXPECT_TRUE(fixture->waitFor("asked address", 5s)) << "the address was never asked for";
    std::optional<Json> ping = actuate_->ask({{"cmd", "ping"}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->value("ok", false), true);
}

// A Qt 5 window: listed the same on every path, operated, and still running afterwards
// (a request some clients send, Properties.GetAll of the Accessible interface, makes Qt 5
// applications crash).
TEST_F(AtspiAx, AQtWindowIsListedAndOperatedOnEveryPath) {
    std::string error;
    auto fixture = startFixture(*session_, "qt", kQt, &error,
                                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(fixture) << error;
    ASSERT_TRUE(listed(*actuate_, kQt));
    Json expected = Json::array({
        entry(0, "AXButton", "OK"),
        entry(1, "AXButton", "Delete", false),
        entry(2, "AXTextField", "Search here"),
        entry(3, "AXCheckBox", "Remember me"),
    });
    session_->exportToThisProcess();
    for (bool prefetch : {false, true}) {
        for (bool bulkRead : {false, true}) {
            actuate::AxCommandHandler handler(std::make_unique<actuate::atspi::AtspiAccessibility>(
                actuate::atspi::AtspiOptions{prefetch, bulkRead}));
            actuate::AxOutcome outcome = handler.snapshot(kQt);
            EXPECT_EQ(outcome.result["elements"], expected)
                << "prefetch " << prefetch << ", bulk " << bulkRead << ": " << outcome.error;
        }
    }
    Json reply = perform({{"bundleId", kQt}, {"ref", 0}});
    EXPECT_EQ(reply.value("performed", ""), "pressed AXButton OK") << reply.dump();
    EXPECT_TRUE(fixture->waitFor("activated OK"));
    reply = perform({{"bundleId", kQt}, {"ref", 2}, {"action", "setValue"}, {"text", "hi"}});
    EXPECT_EQ(reply.value("performed", ""), "set AXTextField Search here") << reply.dump();
    EXPECT_TRUE(fixture->waitFor("text entry hi"));
    EXPECT_EQ(kill(fixture->pid, 0), 0) << "the Qt application is gone";
}

// The focused window is the one in the active state, which only a window manager gives;
// without one the first window is walked.
TEST(AtspiAxWindows, TheActiveWindowElseTheFirst) {
    for (bool windowManager : {false, true}) {
        std::string error;
        auto session = DesktopSession::start(
            SessionOptions{
                .x11 = true, .windowManager = windowManager, .dbus = true, .accessibility = true},
            &error);
        ASSERT_TRUE(session) << error;
        const std::string id = appId(windowManager ? "two-wm" : "two");
        auto fixture = startFixture(*session, "two", id, &error);
        ASSERT_TRUE(fixture) << error;
        auto actuate = Actuate::start(session->environment(), &error);
        ASSERT_TRUE(actuate) << error;
        const Json expected =
            Json::array({entry(0, "AXButton", windowManager ? "In second" : "In first")});
        // The window manager activates the second window a moment after it maps.
        Json elements;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        do {
            std::optional<Json> reply = actuate->ask({{"cmd", "axSnapshot"}, {"bundleId", id}});
            elements = reply ? reply->value("elements", Json()) : Json();
        } while (elements != expected && std::chrono::steady_clock::now() < deadline &&
                 usleep(50 * 1000) == 0);
        EXPECT_EQ(elements, expected) << "window manager: " << windowManager;
    }
}

// Without a reachable accessibility bus both commands give the permission text, and the
// program goes on answering.
TEST(AtspiAxWithoutBus, GivesThePermissionErrorAndGoesOn) {
    std::string error;
    auto session = DesktopSession::start(SessionOptions{.x11 = true, .dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    for (const char* cmd : {"axSnapshot", "axPerform", "axSnapshot"}) {
        std::optional<Json> reply = actuate->ask({{"cmd", cmd}, {"bundleId", kMixed}});
        ASSERT_TRUE(reply) << cmd;
        EXPECT_EQ(reply->value("error", ""), actuate::AX_PERMISSION_ERROR) << cmd;
    }
    std::optional<Json> ping = actuate->ask({{"cmd", "ping"}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->value("ok", false), true);
}

TEST(AtspiAxWithoutBus, SurvivesTheAccessibilityBusGoingAndComingBack) {
    std::string error;
    auto session = DesktopSession::start(
        SessionOptions{.x11 = true, .dbus = true, .accessibility = true}, &error);
    ASSERT_TRUE(session) << error;
    auto fixture = startFixture(*session, "buttons", kRestart, &error);
    ASSERT_TRUE(fixture) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    ASSERT_TRUE(listed(*actuate, kRestart));

    ASSERT_TRUE(session->stopAccessibilityBus()) << session->lastError();
    std::optional<Json> reply = actuate->ask({{"cmd", "axSnapshot"}, {"bundleId", kRestart}});
    ASSERT_TRUE(reply) << "no reply while the bus is gone";
    EXPECT_EQ(reply->value("ok", true), false) << reply->dump();
    ASSERT_TRUE(session->startAccessibilityBus()) << session->lastError();
    std::optional<Json> ping = actuate->ask({{"cmd", "ping"}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->value("ok", false), true);
}

}  // namespace
}  // namespace orv::testing
