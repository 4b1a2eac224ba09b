// What the KWin scripts' reports are read as: the pointer, and the window records with
// the viewable, hidden and desktop rules and the 64-bit fold of KWin's window UUIDs.
#include <gtest/gtest.h>

#include "common/desktop/kwin/kwin_workspace.h"

namespace orv::desktop::kwin {
namespace {

TEST(KwinReports, CursorIsAPointOrNothing) {
    EXPECT_EQ(cursorOfReport(R"({"x": -640, "y": 400.5})"), (Point{-640, 400.5}));
    for (const char* report : {"null", R"({"x": 1})", R"({"x": "1", "y": 2})", "[1, 2]", "{"}) {
        EXPECT_FALSE(cursorOfReport(report)) << report;
    }
}

TEST(KwinReports, WindowRecordsKeepKwinsOrderAndItsStates) {
    // A shown window, a minimised one, one on another desktop, the desktop's background,
    // and records no window can be made of.
    const auto windows = windowsOfReport(R"([
        {"id": "{903908d1-b030-4aaa-9d78-c2b5696e3552}", "pid": 58, "caption": "Meeting ✓",
         "x": -1280, "y": 20, "width": 300, "height": 200, "minimized": false,
         "hidden": false, "desktopWindow": false, "current": true},
        {"id": "{00000000-0000-0000-0000-000000000001}", "pid": 59, "caption": "small",
         "x": 0, "y": 0, "width": 10, "height": 10, "minimized": true, "current": true},
        {"id": "{00000000-0000-0000-0000-000000000002}", "pid": 0, "caption": null,
         "x": 5, "y": 6, "width": 7, "height": 8, "current": false},
        {"id": "{00000000-0000-0000-0001-000000000000}", "pid": 60, "caption": "desktop",
         "x": 0, "y": 0, "width": 1280, "height": 800, "desktopWindow": true, "current": true},
        {"id": "not a uuid", "x": 0, "y": 0, "width": 1, "height": 1},
        {"id": "{00000000-0000-0000-0000-000000000003}", "x": 0, "y": 0, "width": 1},
        "a string"
    ])");
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 4u);
    const Window& shown = (*windows)[0];
    EXPECT_EQ(shown.id, 0x903908d1b0304aaaull ^ 0x9d78c2b5696e3552ull);
    EXPECT_EQ(shown.pid, 58);
    EXPECT_EQ(shown.title, "Meeting ✓");
    EXPECT_EQ(shown.frame, (Frame{-1280, 20, 300, 200}));
    EXPECT_TRUE(shown.viewable);
    EXPECT_FALSE(shown.hidden);
    EXPECT_FALSE(shown.desktop);

    EXPECT_TRUE((*windows)[1].hidden);
    EXPECT_FALSE((*windows)[1].viewable);

    const Window& elsewhere = (*windows)[2];
    EXPECT_EQ(elsewhere.id, 2u);
    EXPECT_FALSE(elsewhere.pid) << "pid 0 is no process";
    EXPECT_FALSE(elsewhere.title);
    EXPECT_FALSE(elsewhere.viewable);
    EXPECT_FALSE(elsewhere.hidden);

    EXPECT_TRUE((*windows)[3].desktop);
    EXPECT_EQ((*windows)[3].id, 1ull << 48);

    EXPECT_FALSE(windowsOfReport("null"));
    EXPECT_FALSE(windowsOfReport(R"({"windows": []})"));
    const auto none = windowsOfReport("[]");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace orv::desktop::kwin
