// The soak's verdict on speech segments: which mismatches are the gate's fault and which
// come from audio that arrived quiet.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "bench/soak/burst_match.h"

namespace orv::soak {
namespace {

constexpr int kRate = 16000;
constexpr std::int64_t kLeadMs = 500;  // the player had played this long at capture time 0
const std::vector<std::int64_t> kOnsets{1000, 3000, 5000, 7000};
const std::vector<std::int64_t> kEnds{1800, 3800, 5800, 7800};

// 8.5 s of capture: a 300 Hz tone wherever the schedule plays, digital silence elsewhere
// and in `silentMs` (capture time).
std::vector<std::int16_t> capture(std::pair<std::int64_t, std::int64_t> silentMs = {0, 0}) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kRate) * 85 / 10);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const std::int64_t ms = static_cast<std::int64_t>(i) * 1000 / kRate;
        bool loud = ms < silentMs.first || ms >= silentMs.second;
        bool playing = false;
        for (std::size_t b = 0; b < kOnsets.size(); ++b) {
            playing |= ms + kLeadMs >= kOnsets[b] && ms + kLeadMs < kEnds[b];
        }
        if (loud && playing) {
            pcm[i] =
                static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 300 * i / kRate));
        }
    }
    return pcm;
}

// One segment per burst, as the gate gives it (a window late, ends on a window boundary).
std::vector<Segment> oneEach() {
    std::vector<Segment> segments;
    for (std::size_t b = 0; b < kOnsets.size(); ++b) {
        segments.push_back({kOnsets[b] - kLeadMs + 50, kEnds[b] - kLeadMs});
    }
    return segments;
}

BurstReport run(const std::vector<Segment>& segments, const std::vector<std::int16_t>& pcm) {
    return matchBursts(kOnsets, kEnds, segments, kLeadMs, 400, pcm, kRate, 0.01);
}

TEST(SoakBurstMatch, OneSegmentPerBurstPasses) {
    const BurstReport r = run(oneEach(), capture());
    EXPECT_EQ(r.inside, 4);
    EXPECT_EQ(r.oneSegment, 4);
    EXPECT_EQ(r.missed, 0);
    EXPECT_EQ(r.spurious, 0);
    EXPECT_TRUE(r.upstreamGaps.empty());
    EXPECT_TRUE(r.gateGaps.empty());
    EXPECT_NEAR(r.offsetMs, kLeadMs - 50, 1);
}

TEST(SoakBurstMatch, SplitsAreToldApartByTheAudioInTheGap) {
    // The third burst (capture 4500..5300) split at 4700..5000.
    std::vector<Segment> split = oneEach();
    split[2] = {4550, 4700};
    split.insert(split.begin() + 3, Segment{5000, 5300});

    const BurstReport quiet = run(split, capture({4700, 5000}));
    EXPECT_EQ(quiet.oneSegment, 3);
    ASSERT_EQ(quiet.upstreamGaps.size(), 1u);
    EXPECT_EQ(quiet.upstreamGaps[0].fromMs, 4700);
    EXPECT_EQ(quiet.upstreamGaps[0].toMs, 5000);
    EXPECT_TRUE(quiet.gateGaps.empty());

    const BurstReport loud = run(split, capture());
    EXPECT_TRUE(loud.upstreamGaps.empty());
    ASSERT_EQ(loud.gateGaps.size(), 1u);
    EXPECT_GT(loud.gateGaps[0].loudestWindowRms, 0.1);
}

TEST(SoakBurstMatch, MissedBurstsAndStraySegmentsAreCounted) {
    std::vector<Segment> segments = oneEach();
    segments.erase(segments.begin() + 1);              // the second burst unmatched
    segments.push_back({7800 - kLeadMs + 400, 7900});  // starts in the pause after the last
    const BurstReport r = run(segments, capture());
    EXPECT_EQ(r.missed, 1);
    EXPECT_EQ(r.spurious, 1);
    EXPECT_EQ(r.oneSegment, 3);
}

TEST(SoakBurstMatch, BurstsCutByTheCaptureAreNotJudged) {
    // The player was 1.2 s ahead: the first burst began before the capture, which caught
    // only its tail (a segment from capture time 0).
    constexpr std::int64_t lead = 1200;
    std::vector<Segment> segments{{0, kEnds[0] - lead}};
    for (std::size_t b = 1; b < kOnsets.size(); ++b) {
        segments.push_back({kOnsets[b] - lead + 50, kEnds[b] - lead});
    }
    const BurstReport r = matchBursts(kOnsets, kEnds, segments, lead, 400, capture(), kRate, 0.01);
    EXPECT_EQ(r.inside, 3);
    EXPECT_EQ(r.oneSegment, 3);
    EXPECT_EQ(r.missed, 0);
    EXPECT_EQ(r.spurious, 0);
}

}  // namespace
}  // namespace orv::soak
