// orv-actuate against windows of the toolkits people's applications are made with —
// Chromium, Qt 5, GTK 3 and GTK 4 — each started as a user starts it, without any
// accessibility variable in its environment: the snapshot lists what the user has in
// front of them (not what the toolkit hides, but what is scrolled out of view) with the
// roles of their AT-SPI roles, a press reaches the application, and an application that
// started before accessibility was on is told to restart. Chromium shows its windows'
// contents without an accessibility flag, and Qt 5 joins where the launcher left the
// bus's name off the root window.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "actuate/accessibility/atspi/atspi_accessibility.h"
#include "actuate/accessibility/ax_command_handler.h"
#include "tests/actuate/atspi/ax_session.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

std::string appId(const std::string& name) {
    return "axtk-" + name + "-" + std::to_string(getpid());
}

Json entry(int ref, const std::string& role, const std::string& name, bool enabled = true) {
    return {{"ref", ref}, {"role", role}, {"name", name}, {"enabled", enabled}};
}

// The panels window's list: the shown keys, then the scrolled rows; never the hidden bits.
Json panelsList() {
    Json list = Json::array();
    for (int i = 0; i < 10; ++i) {
        list.push_back(entry(i, "AXButton", "Key " + std::to_string(i)));
    }
    for (int i = 0; i < 20; ++i) {
        list.push_back(entry(10 + i, "AXButton", "Row " + std::to_string(i)));
    }
    return list;
}

// Snapshots until `done` holds for the reply's elements, at most `timeout`; the last reply.
template <typename Done>
std::optional<Json> snapshotUntil(Actuate& actuate, const std::string& id, Done done,
                                  std::chrono::milliseconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Json> reply;
    do {
        reply = actuate.ask({{"cmd", "axSnapshot"}, {"bundleId", id}});
        if (reply && done(reply->value("elements", Json::array()))) {
            return reply;
        }
        usleep(100 * 1000);  // the interval between two looks, not a wait for readiness
    } while (std::chrono::steady_clock::now() < deadline);
    return reply;
}

std::optional<std::size_t> indexOfName(const Json& elements, const std::string& name) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].value("name", "") == name) {
            return i;
        }
    }
    return std::nullopt;
}

class AtspiToolkits : public ::testing::Test {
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
    }
    static void TearDownTestSuite() { delete session_; }

    void SetUp() override {
        ASSERT_TRUE(session_);
        std::string error;
        actuate_ = Actuate::start(session_->environment(), &error);
        ASSERT_TRUE(actuate_) << error;
        // The first accessibility command turns the toolkits' accessibility on for the
        // session; applications started after it join the accessibility bus.
        ASSERT_TRUE(actuate_->ask({{"cmd", "axSnapshot"}, {"bundleId", appId("none")}}));
    }

    static DesktopSession* session_;
    std::unique_ptr<Actuate> actuate_;
};

DesktopSession* AtspiToolkits::session_ = nullptr;

// Qt 5 keeps a hidden panel's 100 buttons in its tree (without the VISIBLE state) ahead
// of the shown ones, GTK 3 hides the panel's box but not its buttons, GTK 4 leaves the
// panel out; every toolkit keeps the scrolled-away rows VISIBLE. Every path of reading
// gives the same list.
TEST_F(AtspiToolkits, PanelsListWhatTheUserSeesAndPressesReachTheApplication) {
    session_->exportToThisProcess();
    for (const std::string toolkit : {"qt5", "gtk3", "gtk4"}) {
        SCOPED_TRACE(toolkit);
        const std::string id = appId("panels-" + toolkit);
        std::string error;
        auto fixture = startScriptFixture(*session_, ORV_AX_PANELS, toolkit, id, &error);
        ASSERT_TRUE(fixture) << error;
        std::optional<Json> reply = snapshotUntil(
            *actuate_, id, [](const Json& e) { return e.size() >= 30; }, 30s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value("elements", Json()), panelsList()) << reply->dump();

        for (bool prefetch : {false, true}) {
            for (bool bulkRead : {false, true}) {
                actuate::AxCommandHandler handler(
                    std::make_unique<actuate::atspi::AtspiAccessibility>(
                        actuate::atspi::AtspiOptions{prefetch, bulkRead}));
                actuate::AxOutcome outcome = handler.snapshot(id);
                EXPECT_EQ(outcome.result["elements"], panelsList())
                    << "prefetch " << prefetch << ", bulk " << bulkRead << ": " << outcome.error;
            }
        }

        for (auto [ref, name] : {std::pair{3, "Key 3"}, std::pair{25, "Row 15"}}) {
            std::optional<Json> pressed = actuate_->ask(
                {{"cmd", "axPerform"}, {"bundleId", id}, {"ref", ref}, {"expect", name}});
            ASSERT_TRUE(pressed);
            EXPECT_EQ(pressed->value("performed", ""), std::string("pressed AXButton ") + name)
                << pressed->dump();
            EXPECT_TRUE(fixture->waitFor(std::string("activated ") + name));
        }
    }
}

// Chromium gives every object the Hyperlink interface; its buttons, the page's and the
// window's own, are buttons all the same, and only the page's link is a link.
TEST_F(AtspiToolkits, AChromiumPageListsItsControlsByTheirRolesAndTakesAPress) {
    const std::string id = appId("chromium");
    std::string error;
    auto browser = startChromium(*session_, ORV_AX_PAGE, id,
                                 environmentWithoutAccessibilitySwitches(*session_), &error);
    ASSERT_TRUE(browser) << error;
    std::optional<Json> reply = snapshotUntil(
        *actuate_, id, [](const Json& e) { return indexOfName(e, "Row 19").has_value(); });
    ASSERT_TRUE(reply);
    const Json elements = reply->value("elements", Json::array());
    std::optional<std::size_t> first = indexOfName(elements, "Save");
    ASSERT_TRUE(first) << reply->dump();

    const int start = static_cast<int>(*first);
    Json page = Json::array({
        entry(start, "AXButton", "Save"),
        entry(start + 1, "AXButton", "Delete", false),
        entry(start + 2, "AXButton", "Pressed 0"),
        entry(start + 3, "AXTextField", "Search here"),
        entry(start + 4, "AXCheckBox", "Remember me"),
        entry(start + 5, "AXLink", "Help page"),
    });
    for (int i = 0; i < 20; ++i) {
        page.push_back(entry(start + 6 + i, "AXButton", "Row " + std::to_string(i)));
    }
    ASSERT_GE(elements.size(), *first + page.size()) << reply->dump();
    Json listed(elements.begin() + start, elements.begin() + start + page.size());
    EXPECT_EQ(listed, page) << reply->dump();
    for (const Json& element : elements) {
        EXPECT_NE(element.value("name", "").rfind("Bit ", 0), 0u) << "hidden: " << element;
        if (element.value("name", "") != "Help page") {
            EXPECT_NE(element.value("role", ""), "AXLink") << element;
        }
    }

    std::optional<Json> pressed = actuate_->ask(
        {{"cmd", "axPerform"}, {"bundleId", id}, {"ref", start + 2}, {"expect", "Pressed 0"}});
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->value("performed", ""), "pressed AXButton Pressed 0") << pressed->dump();
    std::optional<Json> after = snapshotUntil(
        *actuate_, id, [](const Json& e) { return indexOfName(e, "Pressed 1").has_value(); }, 20s);
    ASSERT_TRUE(after);
    EXPECT_TRUE(indexOfName(after->value("elements", Json::array()), "Pressed 1"))
        << "the press never reached the page: " << after->dump();
}

// Chromium started while the session's accessibility was off never joins the bus: the
// snapshot says to restart it, and once restarted it is listed.
TEST(AtspiToolkitSwitch, AnApplicationStartedBeforeAccessibilityWasOnIsToldToRestart) {
    std::string error;
    auto session = DesktopSession::start(
        SessionOptions{.x11 = true, .dbus = true, .accessibility = true}, &error);
    ASSERT_TRUE(session) << error;
    const std::string id = appId("before");
    const std::vector<std::string> env = environmentWithoutAccessibilitySwitches(*session);
    auto browser = startChromium(*session, ORV_AX_PAGE, id, env, &error);
    ASSERT_TRUE(browser) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    // Until the browser has replaced the program it was started as, it has another name.
    const std::string restart =
        id + " started before accessibility was turned on: restart it to inspect its controls";
    std::optional<Json> reply;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        reply = actuate->ask({{"cmd", "axSnapshot"}, {"bundleId", id}});
    } while (reply && reply->value("error", "") != restart &&
             std::chrono::steady_clock::now() < deadline && usleep(50 * 1000) == 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("error", ""), restart);

    // Asked to end, the browser takes its helper processes with it.
    browser->process->kill(SIGTERM);
    int status = 0;
    ASSERT_TRUE(browser->process->waitExit(20s, &status));
    browser = startChromium(*session, ORV_AX_PAGE, id, env, &error);
    ASSERT_TRUE(browser) << error;
    reply = snapshotUntil(*actuate, id,
                          [](const Json& e) { return indexOfName(e, "Row 19").has_value(); });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(indexOfName(reply->value("elements", Json::array()), "Save")) << reply->dump();
}

// A launcher that the session bus started before the display was known leaves the root
// window without the bus's name, and Qt 5 on X11 then mostly registers before its
// connection to the bus is up, whatever the switches say, and is never listed. The first
// command names the bus there: a Qt window started after it is listed and takes a press;
// one started before it is told to restart.
TEST(AtspiToolkitSwitch, QtJoinsOnceTheFirstCommandNamedTheBusOnTheRootWindow) {
    std::string error;
    auto session = DesktopSession::start(
        SessionOptions{.x11 = true, .dbus = true, .accessibility = true}, &error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(rootBusProperty(*session)) << "the launcher names the bus on X11";
    ASSERT_TRUE(removeRootBusProperty(*session));
    ASSERT_FALSE(rootBusProperty(*session));

    const std::string before = appId("qt-before");
    auto early = startScriptFixture(*session, ORV_AX_PANELS, "qt5", before, &error);
    ASSERT_TRUE(early) << error;
    auto actuate = Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    std::optional<Json> reply = actuate->ask({{"cmd", "axSnapshot"}, {"bundleId", before}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("error", ""),
              before +
                  " started before accessibility was turned on: restart it to inspect its "
                  "controls")
        << reply->dump();
    std::optional<std::string> named = rootBusProperty(*session);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->rfind("unix:", 0), 0u) << *named;

    const std::string after = appId("qt-after");
    auto late = startScriptFixture(*session, ORV_AX_PANELS, "qt5", after, &error);
    ASSERT_TRUE(late) << error;
    reply = snapshotUntil(
        *actuate, after, [](const Json& e) { return e.size() >= 30; }, 30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("elements", Json()), panelsList()) << reply->dump();
    std::optional<Json> pressed =
        actuate->ask({{"cmd", "axPerform"}, {"bundleId", after}, {"ref", 3}, {"expect", "Key 3"}});
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->value("performed", ""), "pressed AXButton Key 3") << pressed->dump();
    EXPECT_TRUE(late->waitFor("activated Key 3"));
}

}  // namespace
}  // namespace orv::testing
