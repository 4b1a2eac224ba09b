#include "actuate/input/pointer.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/recording_input_events.h"

namespace orv::actuate {
namespace {

using fakes::RecordingInputEvents;
using Lines = std::vector<std::string>;

// The sequence of one click at (x, y) with clicks numbered 1..n of the given types.
Lines clickSequence(const std::string& at, int button, int down, int up, int clicks) {
    Lines lines{"mouse 5 " + at + " b0", "wait 9000"};
    for (int state = 1; state <= clicks; ++state) {
        const std::string tail =
            " " + at + " b" + std::to_string(button) + " state " + std::to_string(state);
        lines.push_back("mouse " + std::to_string(down) + tail);
        lines.push_back("wait 5000");
        lines.push_back("mouse " + std::to_string(up) + tail);
        lines.push_back("wait 6000");
    }
    return lines;
}

struct SequenceCase {
    std::string name;
    std::function<void(Pointer&)> act;
    Lines expected;
};

TEST(PointerTest, PostsItsSequencesWithTheirWaits) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const std::vector<SequenceCase> cases{
        {"move",
         [](Pointer& p) {
             p.move({12.5, -3});
         },
         {"mouse 5 (12.5,-3) b0"}},
        {"single click",
         [](Pointer& p) {
             p.click({10, 20}, "left", 1);
         },
         clickSequence("(10,20)", 0, 1, 2, 1)},
        {"count 0 is one click",
         [](Pointer& p) {
             p.click({1, 2}, "left", 0);
         },
         clickSequence("(1,2)", 0, 1, 2, 1)},
        {"negative count is one click",
         [](Pointer& p) {
             p.click({1, 2}, "left", -4);
         },
         clickSequence("(1,2)", 0, 1, 2, 1)},
        {"double click",
         [](Pointer& p) {
             p.click({1, 2}, "left", 2);
         },
         clickSequence("(1,2)", 0, 1, 2, 2)},
        {"triple right click",
         [](Pointer& p) {
             p.click({1, 2}, "right", 3);
         },
         clickSequence("(1,2)", 1, 3, 4, 3)},
        {"middle click",
         [](Pointer& p) {
             p.click({1, 2}, "middle", 1);
         },
         clickSequence("(1,2)", 2, 25, 26, 1)},
        {"button name differing in case is left",
         [](Pointer& p) {
             p.click({1, 2}, "Right", 1);
         },
         clickSequence("(1,2)", 0, 1, 2, 1)},
        {"empty button name is left",
         [](Pointer& p) {
             p.click({1, 2}, "", 1);
         },
         clickSequence("(1,2)", 0, 1, 2, 1)},
        {"drag",
         [](Pointer& p) {
             p.drag({0, 0}, {80, 40});
         },
         {"mouse 5 (0,0) b0",   "wait 9000", "mouse 1 (0,0) b0",   "wait 9000",
          "mouse 6 (10,5) b0",  "wait 6000", "mouse 6 (20,10) b0", "wait 6000",
          "mouse 6 (30,15) b0", "wait 6000", "mouse 6 (40,20) b0", "wait 6000",
          "mouse 6 (50,25) b0", "wait 6000", "mouse 6 (60,30) b0", "wait 6000",
          "mouse 6 (70,35) b0", "wait 6000", "mouse 6 (80,40) b0", "wait 6000",
          "mouse 2 (80,40) b0"}},
        {"drag to its own start",
         [](Pointer& p) {
             p.drag({7, 7}, {7, 7});
         },
         {"mouse 5 (7,7) b0", "wait 9000", "mouse 1 (7,7) b0", "wait 9000",
          "mouse 6 (7,7) b0", "wait 6000", "mouse 6 (7,7) b0", "wait 6000",
          "mouse 6 (7,7) b0", "wait 6000", "mouse 6 (7,7) b0", "wait 6000",
          "mouse 6 (7,7) b0", "wait 6000", "mouse 6 (7,7) b0", "wait 6000",
          "mouse 6 (7,7) b0", "wait 6000", "mouse 6 (7,7) b0", "wait 6000",
          "mouse 2 (7,7) b0"}},
        {"scroll: dy is wheel 1, dx wheel 2",
         [](Pointer& p) {
             p.scroll({5, 6}, -3, 4);
         },
         {"mouse 5 (5,6) b0", "wait 9000", "scroll line 2 (4,-3,0)"}},
        {"scroll by nothing still posts",
         [](Pointer& p) {
             p.scroll({0, 0}, 0, 0);
         },
         {"mouse 5 (0,0) b0", "wait 9000", "scroll line 2 (0,0,0)"}},
        {"scroll beyond 32 bits is clamped",
         [big](Pointer& p) {
             p.scroll({0, 0}, big, -big);
         },
         {"mouse 5 (0,0) b0", "wait 9000", "scroll line 2 (-2147483648,2147483647,0)"}},
    };
    for (const SequenceCase& c : cases) {
        RecordingInputEvents events;
        Pointer pointer(events, events.sleeper());
        c.act(pointer);
        EXPECT_EQ(events.described(), c.expected) << c.name;
        EXPECT_EQ(events.shortWaits(), Lines{}) << c.name;
    }
}

TEST(PointerTest, AHugeClickCountIsBounded) {
    RecordingInputEvents events;
    Pointer pointer(events, [](std::chrono::microseconds) {});
    pointer.click({0, 0}, "left", std::numeric_limits<std::int64_t>::max());
    int downs = 0;
    for (const auto& entry : events.log) {
        if (entry.posted && entry.posted->type == MouseEventType::leftMouseDown) {
            ++downs;
            EXPECT_EQ(entry.posted->clickState, downs);
        }
    }
    EXPECT_EQ(downs, MAX_CLICK_COUNT);
}

TEST(PointerTest, EventsThatCannotBeCreatedAreSkippedButTheWaitsStay) {
    RecordingInputEvents events;
    events.canCreateMouse = false;
    events.canCreateScroll = false;
    Pointer pointer(events, events.sleeper());
    pointer.click({1, 1}, "left", 2);
    pointer.scroll({1, 1}, 1, 1);
    EXPECT_EQ(events.described(), (Lines{"wait 9000", "wait 5000", "wait 6000", "wait 5000",
                                         "wait 6000", "wait 9000"}));
    EXPECT_EQ(events.shortWaits(), Lines{});
}

TEST(PointerTest, CursorReadsThePointerOrReportsMinusOne) {
    RecordingInputEvents events;
    Pointer pointer(events, events.sleeper());
    EXPECT_EQ(pointer.cursor(), (Point{-1, -1}));
    events.pointer = Point{-200.5, 33};
    EXPECT_EQ(pointer.cursor(), (Point{-200.5, 33}));
    EXPECT_TRUE(events.log.empty());
}

}  // namespace
}  // namespace orv::actuate
