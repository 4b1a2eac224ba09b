// The mix of several sink inputs' record streams: what it hands out, and when.
#include "listen/capture/pulseaudio/monitor_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::listen::pulseaudio {
namespace {

// `frames` stereo frames of value `value` in both channels.
std::vector<float> frames(std::size_t count, float value) {
    return std::vector<float>(count * 2, value);
}

void write(MonitorMix& mix, std::uint32_t id, std::size_t count, float value) {
    auto block = frames(count, value);
    mix.write(id, block.data(), count);
}

TEST(MonitorMix, OneSourceIsHandedOutAsItWrites) {
    MonitorMix mix(100);
    mix.addSource(1);
    EXPECT_TRUE(mix.take().empty());
    write(mix, 1, 3, 0.5f);
    EXPECT_EQ(mix.take(), frames(3, 0.5f));
    EXPECT_TRUE(mix.take().empty());
    write(mix, 1, 2, 0.25f);
    EXPECT_EQ(mix.take(), frames(2, 0.25f));
}

// Two sources: only what both have written, summed frame by frame; the rest waits for
// the slower one.
TEST(MonitorMix, SourcesAreSummedWhereBothHaveWritten) {
    MonitorMix mix(100);
    mix.addSource(1);
    mix.addSource(2);
    write(mix, 1, 5, 0.5f);
    EXPECT_TRUE(mix.take().empty()) << "handed out before the second source wrote";
    write(mix, 2, 3, 0.25f);
    EXPECT_EQ(mix.take(), frames(3, 0.75f));
    write(mix, 2, 4, 0.25f);
    std::vector<float> expected = frames(2, 0.75f);
    EXPECT_EQ(mix.take(), expected);
    // Source 1 has written 5 frames, source 2 7: two frames of 2 alone wait for 1.
    write(mix, 1, 2, 0.5f);
    EXPECT_EQ(mix.take(), frames(2, 0.75f));
}

// A source that falls more than the lead behind stops holding the others back; what it
// writes afterwards goes to frames not yet handed out, never to those already out.
TEST(MonitorMix, ASlowSourceHoldsTheOthersAtMostTheLead) {
    MonitorMix mix(4);
    mix.addSource(1);
    mix.addSource(2);  // never writes at first (a stream whose data the server holds back)
    write(mix, 1, 4, 0.5f);
    EXPECT_TRUE(mix.take().empty());
    write(mix, 1, 6, 0.5f);
    EXPECT_EQ(mix.take(), frames(6, 0.5f)) << "10 written, 4 held as the lead";
    write(mix, 2, 2, 0.25f);  // lands on frames 6 and 7, not on the ones handed out
    write(mix, 1, 2, 0.5f);
    std::vector<float> expected = frames(2, 0.75f);
    EXPECT_EQ(mix.take(), expected);
}

// A source that leaves no longer holds anything back; a source that joins later starts at
// the end of what was handed out; writes of unknown sources are ignored.
TEST(MonitorMix, SourcesComeAndGo) {
    MonitorMix mix(100);
    mix.addSource(1);
    mix.addSource(2);
    write(mix, 1, 3, 0.5f);
    EXPECT_TRUE(mix.take().empty());
    mix.removeSource(2);
    EXPECT_FALSE(mix.hasSource(2));
    EXPECT_EQ(mix.take(), frames(3, 0.5f));
    write(mix, 7, 3, 1.f);
    EXPECT_TRUE(mix.take().empty());
    mix.addSource(3);
    write(mix, 3, 2, 0.25f);
    write(mix, 1, 2, 0.5f);
    EXPECT_EQ(mix.take(), frames(2, 0.75f));
    // The last source leaving hands out what it wrote.
    write(mix, 1, 2, 0.5f);
    mix.removeSource(1);
    mix.removeSource(3);
    EXPECT_EQ(mix.take(), frames(2, 0.5f));
}

}  // namespace
}  // namespace orv::listen::pulseaudio
