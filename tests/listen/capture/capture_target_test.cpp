#include "listen/capture/capture_target.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_capture_service.h"

namespace orv::listen {
namespace {

using fakes::app;
using fakes::display;
using fakes::window;

const ShareableApplication kMeeting = app("com.example.meeting", 4242);
const ShareableApplication kOther = app("com.example.other", 77);

// The target, rendered as one comparable line, or the failure.
std::string outcome(const TargetSelection& selection) {
    if (auto* failed = std::get_if<TargetFailure>(&selection)) {
        return "fail " + failed->code + (failed->detail ? " " + *failed->detail : "");
    }
    const auto& target = std::get<CaptureTarget>(selection);
    return target.description + " | app pid " + std::to_string(target.application.processID) +
           " | owned " + std::to_string(target.ownedWindowCount);
}

// The worked example: an untitled window on screen, "Notes" off screen 800x600,
// "Meeting" on screen 400x300, "Meeting chat" on screen 1200x800 on the second display.
ShareableContent workedExample() {
    ShareableContent content;
    content.applications = {kOther, kMeeting};
    content.windows = {
        window(kMeeting, std::nullopt, {0, 0, 100, 100}),
        window(kMeeting, "Notes", {0, 0, 800, 600}, false),
        window(kOther, "Meeting of others", {0, 0, 3000, 3000}),
        window(kMeeting, "Meeting", {0, 0, 400, 300}),
        window(kMeeting, "Meeting chat", {2000, 100, 1200, 800}),
    };
    content.displays = {display(1, {0, 0, 1920, 1080}), display(2, {1920, 0, 1920, 1080})};
    return content;
}

struct Case {
    const char* name;
    std::function<void(ShareableContent&)> change;
    std::optional<std::string> hint;
    std::string expected;
};

TEST(SelectCaptureTarget, ChoosesWindowOrDisplayAsTheRulesSay) {
    const Case cases[] = {
        {"hint picks the best titled match", nullptr, "meeting",
         "window 'Meeting chat' | app pid 4242 | owned 4"},
        {"hint matches ignoring case", nullptr, "CHAT",
         "window 'Meeting chat' | app pid 4242 | owned 4"},
        {"hint matches an off-screen window", nullptr, "note",
         "window 'Notes' | app pid 4242 | owned 4"},
        {"no hint: display holding the best window's midpoint", nullptr, std::nullopt,
         "display 2 including com.example.meeting | app pid 4242 | owned 4"},
        {"empty hint is no hint", nullptr, "",
         "display 2 including com.example.meeting | app pid 4242 | owned 4"},
        {"unmatched hint falls back to the display rule", nullptr, "zebra",
         "display 2 including com.example.meeting | app pid 4242 | owned 4"},
        {"hint is not matched against other applications' titles", nullptr, "of others",
         "display 2 including com.example.meeting | app pid 4242 | owned 4"},
        {"no application with the identifier, though windows are owned by it",
         [](ShareableContent& c) { c.applications = {kOther}; }, "meeting",
         "fail APP_NOT_RUNNING com.example.meeting"},
        {"identifier compares case-sensitively",
         [](ShareableContent& c) { c.applications = {app("COM.example.meeting", 1)}; },
         std::nullopt, "fail APP_NOT_RUNNING com.example.meeting"},
        {"first application with the identifier is the target",
         [](ShareableContent& c) { c.applications.push_back(app("com.example.meeting", 9)); },
         std::nullopt, "display 2 including com.example.meeting | app pid 4242 | owned 4"},
        {"only untitled windows: first display, untitled ones counted",
         [](ShareableContent& c) {
             c.windows = {window(kMeeting, std::nullopt, {2000, 0, 100, 100}),
                          window(kMeeting, "", {2000, 0, 100, 100})};
         },
         "x", "display 1 including com.example.meeting | app pid 4242 | owned 2"},
        {"no windows and no display",
         [](ShareableContent& c) {
             c.windows.clear();
             c.displays.clear();
         },
         std::nullopt, "fail NO_DISPLAY"},
        {"a window target needs no display", [](ShareableContent& c) { c.displays.clear(); },
         "meeting", "window 'Meeting chat' | app pid 4242 | owned 4"},
        {"best window of zero width: first display",
         [](ShareableContent& c) {
             c.windows[4].frame = {2000, 100, 1200, 0};
             c.windows[4].isOnScreen = true;
             c.windows[3].isOnScreen = false;
         },
         std::nullopt, "display 1 including com.example.meeting | app pid 4242 | owned 4"},
        {"midpoint outside every display: first display",
         [](ShareableContent& c) {
             c.windows[4].frame = {9000, 9000, 100, 100};
         },
         std::nullopt, "display 1 including com.example.meeting | app pid 4242 | owned 4"},
        {"negative width is measured by its absolute value",
         [](ShareableContent& c) {
             c.windows[4].frame = {3200, 100, -1200, 800};
         },
         std::nullopt, "display 2 including com.example.meeting | app pid 4242 | owned 4"},
        {"midpoint on the shared edge belongs to the display to its right",
         [](ShareableContent& c) {
             c.windows[4].frame = {1820, 100, 200, 1000};
         },
         std::nullopt, "display 2 including com.example.meeting | app pid 4242 | owned 4"},
        {"midpoint on a display's maximum edge is outside it",
         [](ShareableContent& c) {
             c.displays = {display(5, {0, 0, 1920, 1080}), display(6, {0, 1080, 1920, 1080})};
             c.windows[4].frame = {100, 980, 1200, 200};
         },
         std::nullopt, "display 6 including com.example.meeting | app pid 4242 | owned 4"},
        {"canonically equivalent identifiers are equal",
         [](ShareableContent& c) {
             // "é" precomposed in the request, decomposed in the snapshot.
             c.applications = {app("com.example.caf\x65\xCC\x81", 3)};
             c.windows = {
                 window(app("com.example.caf\x65\xCC\x81", 3), "Caf\xC3\xA9 call", {0, 0, 10, 10})};
         },
         "call", "window 'Caf\xC3\xA9 call' | app pid 3 | owned 1"},
    };
    for (const Case& c : cases) {
        ShareableContent content = workedExample();
        if (c.change) {
            c.change(content);
        }
        std::string bundle = std::string(c.name).find("canonically") != std::string::npos
                                 ? "com.example.caf\xC3\xA9"
                                 : "com.example.meeting";
        EXPECT_EQ(outcome(selectCaptureTarget(bundle, c.hint, content)), c.expected) << c.name;
    }
}

TEST(SelectCaptureTarget, OrdersMatchingCandidatesOnScreenFirstThenByArea) {
    struct Order {
        const char* name;
        std::vector<ShareableWindow> windows;
        std::string expected;
    };
    const Order orders[] = {
        {"on screen beats a larger window off screen",
         {window(kMeeting, "Call big", {0, 0, 2000, 2000}, false),
          window(kMeeting, "Call small", {0, 0, 10, 10}, true)},
         "window 'Call small'"},
        {"between two on screen the larger wins",
         {window(kMeeting, "Call small", {0, 0, 10, 10}),
          window(kMeeting, "Call big", {0, 0, 20, 20})},
         "window 'Call big'"},
        {"between two off screen the larger wins",
         {window(kMeeting, "Call small", {0, 0, 10, 10}, false),
          window(kMeeting, "Call big", {0, 0, 20, 20}, false)},
         "window 'Call big'"},
        {"equal areas keep snapshot order",
         {window(kMeeting, "Call one", {0, 0, 10, 20}),
          window(kMeeting, "Call two", {5, 5, 20, 10})},
         "window 'Call one'"},
    };
    for (const Order& o : orders) {
        ShareableContent content;
        content.applications = {kMeeting};
        content.windows = o.windows;
        auto selection = selectCaptureTarget("com.example.meeting", "call", content);
        ASSERT_TRUE(std::holds_alternative<CaptureTarget>(selection)) << o.name;
        const auto& target = std::get<CaptureTarget>(selection);
        EXPECT_EQ(target.description, o.expected) << o.name;
        EXPECT_EQ(target.kind, CaptureTarget::Kind::window) << o.name;
        EXPECT_EQ(*target.window.title, o.expected.substr(8, o.expected.size() - 9)) << o.name;
    }
}

TEST(SelectCaptureTarget, DisplayTargetCarriesTheDisplayAndApplication) {
    auto selection = selectCaptureTarget("com.example.meeting", std::nullopt, workedExample());
    ASSERT_TRUE(std::holds_alternative<CaptureTarget>(selection));
    const auto& target = std::get<CaptureTarget>(selection);
    EXPECT_EQ(target.kind, CaptureTarget::Kind::display);
    EXPECT_EQ(target.display.displayID, 2u);
    EXPECT_EQ(target.display.frame.x, 1920);
    EXPECT_EQ(target.application.bundleIdentifier, "com.example.meeting");
}

TEST(DisplayFor, NeedsAWindowWithPositiveSize) {
    ShareableContent content = workedExample();
    EXPECT_FALSE(displayFor(nullptr, content));
    ShareableWindow flat = window(kMeeting, "x", {10, 10, 0, 50});
    EXPECT_FALSE(displayFor(&flat, content));
    ShareableWindow inside = window(kMeeting, "x", {1900, 0, 100, 100});  // midpoint x 1950
    ASSERT_TRUE(displayFor(&inside, content));
    EXPECT_EQ(displayFor(&inside, content)->displayID, 2u);
}

}  // namespace
}  // namespace orv::listen
