// Global display coordinates over a display server's monitor list.
#include "common/desktop/monitor_layout.h"

#include <gtest/gtest.h>

namespace orv::desktop {
namespace {

Monitor monitor(MonitorId id, double x, double y, double w, double h, bool primary) {
    return {id, {x, y, w, h}, primary, std::uint64_t(w), std::uint64_t(h)};
}

TEST(MonitorLayout, OriginIsThePrimaryMonitorsCorner) {
    // Server order: a left monitor, the primary one in the middle, one above it.
    Point origin;
    const auto global = inGlobalCoordinates(
        {monitor(11, 0, 0, 1024, 768, false), monitor(22, 1024, 100, 1920, 1080, true),
         monitor(33, 1024, -980, 1920, 1080, false)},
        &origin);
    ASSERT_NE(mainMonitor(global), nullptr);
    EXPECT_EQ(mainMonitor(global)->id, 22u);
    EXPECT_EQ(origin, (Point{1024, 100}));
    EXPECT_EQ(global[0].frame, (Frame{-1024, -100, 1024, 768}));
    EXPECT_EQ(global[1].frame, (Frame{0, 0, 1920, 1080}));
    EXPECT_EQ(global[2].frame, (Frame{0, -1080, 1920, 1080}));
    EXPECT_EQ(global[2].pixelsWide, 1920u);
    EXPECT_EQ(findMonitor(global, 33), &global[2]);
    EXPECT_EQ(findMonitor(global, 44), nullptr);
}

TEST(MonitorLayout, WithoutPrimaryTheFirstIsMain) {
    const auto global = inGlobalCoordinates(
        {monitor(5, 640, 0, 640, 480, false), monitor(6, 0, 0, 640, 480, false)});
    EXPECT_EQ(mainMonitor(global)->id, 5u);
    EXPECT_EQ(global[1].frame, (Frame{-640, 0, 640, 480}));
    Point origin{9, 9};
    EXPECT_TRUE(inGlobalCoordinates({}, &origin).empty());
    EXPECT_EQ(origin, (Point{0, 0}));
    EXPECT_EQ(mainMonitor({}), nullptr);
}

}  // namespace
}  // namespace orv::desktop
