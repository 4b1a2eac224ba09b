// Levels, the threshold suggestion and the replay of the speech gate.
#include <gtest/gtest.h>

#include <cmath>

#include "listen/audio/speech_gate.h"
#include "listen/io/config.h"
#include "tests/tools/stream_bytes.h"
#include "tools/inspector/inspection.h"

namespace orv::inspect {
namespace {

using namespace testing;

// Speech, as a tone, in two stretches between stretches of noise.
const std::vector<Stretch> kTwoSentences = {
    {false, 1000}, {true, 1200}, {false, 900}, {true, 800}, {false, 1100}};

StreamContent contentOf(const std::vector<std::int16_t>& samples) {
    StreamReader reader;
    EXPECT_TRUE(reader.feed(asBytes(frames(samples))));
    EXPECT_FALSE(reader.finish());
    return reader.takeContent();
}

TEST(ThresholdSuggestion, LiesHalfwayBetweenSilenceAndSpeech) {
    const double tone = 0.1, noise = 0.001;  // RMS 0.0707 (-23 dBFS) and 0.00058 (-65 dBFS)
    Inspection inspection =
        analyse(contentOf(synthesise(kTwoSentences, tone, noise)), std::nullopt, 0.01f);
    const ThresholdSuggestion& t = inspection.suggestion;
    ASSERT_TRUE(t.threshold) << t.reason;
    EXPECT_EQ(t.loudWindows, (1200 + 800) / 50u);
    EXPECT_EQ(t.quietWindows, (1000 + 900 + 1100) / 50u);
    EXPECT_NEAR(t.speechLevel, tone / std::sqrt(2.0), 0.002);
    EXPECT_NEAR(t.silenceLevel, noise / std::sqrt(3.0), 0.0001);
    EXPECT_NEAR(toDbfs(*t.threshold), (toDbfs(t.speechLevel) + toDbfs(t.silenceLevel)) / 2, 0.01);

    // The gate replayed at the suggestion finds the two stretches of speech.
    const std::vector<SpeechSegment> expected = {{1000, 2200, 0, true}, {3100, 3900, 0, true}};
    EXPECT_EQ(gateSegments(inspection.content, 0, static_cast<float>(*t.threshold)), expected);
    EXPECT_EQ(inspection.gateAtSuggested.size(), 2u);
}

TEST(ThresholdSuggestion, TunesAThresholdThatTheNoiseDefeats) {
    // Noise of RMS 0.023, above the default 0.01: at the default everything is speech.
    const double tone = 0.4, noise = 0.04;
    Inspection inspection =
        analyse(contentOf(synthesise(kTwoSentences, tone, noise)), std::nullopt, 0.01f);
    EXPECT_EQ(inspection.gateAtCurrent.size(), 1u);
    ASSERT_TRUE(inspection.suggestion.threshold) << inspection.suggestion.reason;
    EXPECT_GT(*inspection.suggestion.threshold, 0.023 * 2);
    EXPECT_LT(*inspection.suggestion.threshold, 0.28 / 2);
    EXPECT_EQ(inspection.gateAtSuggested.size(), 2u);
}

TEST(ThresholdSuggestion, GivesNoneWhenTheLevelsDoNotSplit) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        double noise;
    } cases[] = {
        {"digital silence", {{false, 2000}}, 0.0},
        {"steady noise", {{false, 2000}}, 0.05},
        {"a tone throughout", {{true, 2000}}, 0.0},
        {"too short", {{true, 40}}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inspection inspection =
            analyse(contentOf(synthesise(c.stretches, 0.2, c.noise)), std::nullopt, 0.01f);
        EXPECT_FALSE(inspection.suggestion.threshold);
        EXPECT_FALSE(inspection.suggestion.reason.empty());
    }
}

TEST(GateReplay, MarksWhatOrvListensGateMarks) {
    // Pauses of 350 ms stay inside a segment, 400 ms end it; the audio ends in speech.
    const std::vector<Stretch> stretches = {{false, 300}, {true, 500}, {false, 350},  {true, 250},
                                            {false, 400}, {true, 120}, {false, 1000}, {true, 700}};
    const std::vector<std::int16_t> samples = synthesise(stretches, 0.05, 0.002);
    ASSERT_EQ(orv::listen::DEFAULT_RMS_THRESHOLD, DEFAULT_RMS_THRESHOLD);

    orv::listen::SpeechGate gate(DEFAULT_RMS_THRESHOLD);
    std::vector<orv::listen::GateEvent> events;
    gate.feed(samples, events);
    if (auto last = gate.close(static_cast<std::int64_t>(samples.size()) / 16)) {
        events.push_back(*last);
    }
    std::vector<SpeechSegment> fromGate;
    for (const auto& e : events) {
        if (e.kind == orv::listen::GateEvent::Kind::speechStart) {
            fromGate.push_back(SpeechSegment{e.atMs, e.atMs, 0, true});
        } else {
            fromGate.back().endMs = e.atMs;
        }
    }
    ASSERT_EQ(fromGate.size(), 3u);
    EXPECT_EQ(gateSegments(contentOf(samples), 0, DEFAULT_RMS_THRESHOLD), fromGate);
}

TEST(Levels, MeasureEachSegmentOnItsCapturesClock) {
    // Two captures; the second one's segment covers its loud stretch only.
    std::vector<std::int16_t> first = synthesise({{true, 500}}, 0.5, 0.0);
    std::vector<std::int16_t> second = synthesise({{false, 500}, {true, 500}}, 0.1, 0.0);
    const std::string stream = line(R"({"evt":"speechStart","atMs":0})") + frames(first) +
                               line(R"({"evt":"speechEnd","atMs":500})") +
                               line(R"({"evt":"streamStopped","error":"STREAM_FAILED"})") +
                               line(R"({"evt":"speechStart","atMs":500})") + frames(second) +
                               line(R"({"evt":"speechEnd","atMs":1000})");
    Inspection inspection = inspectBytes(asBytes(stream), DEFAULT_RMS_THRESHOLD);
    ASSERT_FALSE(inspection.error) << inspection.error->message;
    ASSERT_EQ(inspection.segments.size(), 2u);
    EXPECT_NEAR(inspection.segments[0].level.rms, 0.5 / std::sqrt(2.0), 0.001);
    EXPECT_NEAR(inspection.segments[0].level.peak, 0.5, 0.001);
    EXPECT_NEAR(inspection.segments[1].level.rms, 0.1 / std::sqrt(2.0), 0.001);
    EXPECT_EQ(inspection.content.sampleIndex(1, 500), 8000 + 8000);
}

}  // namespace
}  // namespace orv::inspect
