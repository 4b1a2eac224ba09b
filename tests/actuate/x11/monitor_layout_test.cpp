// Global display coordinates over the monitors of the root window.
#include "actuate/input/x11/monitor_layout.h"

#include <gtest/gtest.h>

namespace orv::actuate::x11 {
namespace {

TEST(MonitorLayout, OriginIsThePrimaryMonitorsCorner) {
    // Server order: a left monitor, the primary one in the middle, one above it.
    const MonitorLayout layout{{{11, 0, 0, 1024, 768, false},
                                {22, 1024, 100, 1920, 1080, true},
                                {33, 1024, -980, 1920, 1080, false}}};
    ASSERT_NE(layout.mainMonitor(), nullptr);
    EXPECT_EQ(layout.mainMonitor()->id, 22u);
    EXPECT_EQ(layout.origin(), (Point{1024, 100}));
    EXPECT_EQ(layout.globalBounds(layout.monitors[0]), (Rect{-1024, -100, 1024, 768}));
    EXPECT_EQ(layout.globalBounds(layout.monitors[1]), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(layout.globalBounds(layout.monitors[2]), (Rect{0, -1080, 1920, 1080}));
    EXPECT_EQ(layout.toGlobal({1034, 90}), (Point{10, -10}));
    EXPECT_EQ(layout.toRoot({-10.5, 20}), (Point{1013.5, 120}));
    EXPECT_EQ(layout.find(33), &layout.monitors[2]);
    EXPECT_EQ(layout.find(44), nullptr);
}

TEST(MonitorLayout, WithoutPrimaryTheFirstIsMain) {
    const MonitorLayout layout{{{5, 640, 0, 640, 480, false}, {6, 0, 0, 640, 480, false}}};
    EXPECT_EQ(layout.mainMonitor()->id, 5u);
    EXPECT_EQ(layout.globalBounds(layout.monitors[1]), (Rect{-640, 0, 640, 480}));
    const MonitorLayout none;
    EXPECT_EQ(none.mainMonitor(), nullptr);
    EXPECT_EQ(none.toGlobal({3, 4}), (Point{3, 4}));
}

}  // namespace
}  // namespace orv::actuate::x11
