// A running capture through the process entry point: the bytes of its frames and events,
// the end-of-capture order of "stop" and of the end of input, mixing and the sample rule,
// and the configuration read from the environment.
#include <chrono>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/harness/process_status.h"
#include "tests/listen/process/scenario.h"

namespace orv::listen::testing {
namespace {

// Delivers, on the cue, the loud buffer and then 1000 silent samples to the first
// stream.
void loudThenQuietOnCue(ChildWorld& world) {
    deliverOnCue(world, [](fakes::FakeStream& stream) {
        stream.deliver(loudBuffer());
        stream.deliver(monoBuffer(16000, std::vector<float>(1000, 0.0f)));
    });
}

TEST(ListenCapture, EndsWithTheLastShortFrameAndSpeechEndBeforeTheReplyOrTheExit) {
    struct Ending {
        const char* name;
        Arrival stopArrival;
        bool byEndOfInput;
        std::chrono::milliseconds atLeast;
    };
    const Ending endings[] = {
        {"stop command", Arrival::atOnce(), false, 0ms},
        {"stop command, service never confirms the stop", Arrival::never(), false,
         shortTimeouts().captureStop},
        {"end of input", Arrival::atOnce(), true, 0ms},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        ListenChild child(
            [&e](ChildWorld& w) {
                meetingRuns(w);
                w.service->scriptStop(e.stopArrival);
                loudThenQuietOnCue(w);
            },
            shortTimeouts());
        ASSERT_TRUE(startThenDeliver(child));
        // The loud buffer's event comes before its frame.
        EXPECT_EQ(child.next(), json(R"({"atMs":0,"evt":"speechStart"})"));
        EXPECT_EQ(child.next(), frame(pcm({{16383, 4000}})));
        auto sent = std::chrono::steady_clock::now();
        if (e.byEndOfInput) {
            child.closeInput();
        } else {
            child.send(stopLine(2));
        }
        std::vector<Record> expected = {frame(pcm({{16383, 800}, {0, 1000}})),
                                        json(R"({"atMs":362,"evt":"speechEnd"})")};
        if (!e.byEndOfInput) {
            expected.push_back(json(R"({"id":2,"ok":true})"));
        }
        EXPECT_THAT(child.rest(), ElementsAreArray(expected));
        EXPECT_GE(std::chrono::steady_clock::now() - sent, e.atLeast);
        EXPECT_EQ(exitCode(child.wait()), 0);
        EXPECT_EQ(child.unparsed(), "");
        EXPECT_THAT(diagnostics(child.errors()), ElementsAre(kCapturing, kFirstLoudBuffer));
        EXPECT_THAT(child.notes(), ElementsAre(::testing::StartsWith("makeStream window 'Meeting'"),
                                               "startCapture", "delivered", "stopCapture"));
    }
}

TEST(ListenCapture, MixesEveryLayoutToMonoAndConvertsBySampleRule) {
    const float nan = std::nanf("");
    auto int16Format = monoBuffer(16000, {0.5f, 0.5f});
    int16Format.formatFlags = 12;
    int16Format.bitsPerChannel = 16;
    auto notReady = monoBuffer(16000, {0.5f});
    notReady.dataReady = false;
    auto noBufferList = monoBuffer(16000, {0.5f});
    noBufferList.bufferListStatus = -12731;
    auto noBlockBuffer = monoBuffer(16000, {0.5f});
    noBlockBuffer.hasBlockBuffer = false;
    auto empty = monoBuffer(16000, {0.5f});
    empty.frameCount = 0;
    empty.bitsPerChannel = 16;
    struct Delivery {
        const char* name;
        AudioSampleBuffer buffer;
        StreamOutputType type;
    };
    const std::vector<Delivery> deliveries = {
        {"mono, the sample rule",
         monoBuffer(16000, {1.0f, -1.0f, 0.5f, -0.5f, nan, 2.0f, -2.0f, 0.0f}),
         StreamOutputType::audio},
        {"interleaved stereo", floatBuffer(16000, 2, {{2, {0.5f, -0.5f, 1.0f, 0.0f}}}),
         StreamOutputType::audio},
        {"planar stereo", floatBuffer(16000, 1, {{1, {0.2f}}, {1, {0.4f}}}),
         StreamOutputType::audio},
        {"planar with one buffer absent", floatBuffer(16000, 1, {{1, {0.5f}}, {1, {0.9f}, false}}),
         StreamOutputType::audio},
        {"three interleaved channels", floatBuffer(16000, 1, {{3, {0.1f, 0.2f, 0.3f}}}),
         StreamOutputType::audio},
        {"frame count beyond the data", floatBuffer(16000, 3, {{1, {1.0f}}}),
         StreamOutputType::audio},
        {"16-bit integer format", int16Format, StreamOutputType::audio},
        {"buffer list cannot be fetched", noBufferList, StreamOutputType::audio},
        {"no block buffer", noBlockBuffer, StreamOutputType::audio},
        {"screen buffer", monoBuffer(16000, {0.5f}), StreamOutputType::screen},
        {"data not ready", notReady, StreamOutputType::audio},
        {"no frames, any format", empty, StreamOutputType::audio},
    };
    ListenChild child(
        [&deliveries](ChildWorld& w) {
            meetingRuns(w);
            deliverOnCue(w, [&deliveries](fakes::FakeStream& stream) {
                for (const Delivery& d : deliveries) {
                    stream.deliver(d.buffer, d.type);
                }
            });
        },
        shortTimeouts());
    ASSERT_TRUE(startThenDeliver(child));
    child.send(stopLine(2));
    // Fewer samples than one gate window: no event, one short frame at the end.
    EXPECT_THAT(child.rest(), ElementsAre(frame(pcm({{32767, 1},
                                                     {-32767, 1},
                                                     {16383, 1},
                                                     {-16383, 1},
                                                     {0, 1},
                                                     {32767, 1},
                                                     {-32768, 1},
                                                     {0, 1},
                                                     {0, 1},
                                                     {16383, 1},
                                                     {9830, 1},
                                                     {16383, 1},
                                                     {6553, 1},
                                                     {32767, 1},
                                                     {0, 2}})),
                                          json(R"({"id":2,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(diagnostics(child.errors()),
                ElementsAre(kCapturing, "first audio buffer: 8 frames @ 16000 Hz",
                            "unexpected audio format: id=1819304813 flags=12 bits=16",
                            "reading the buffer's audio buffer list failed: -12731",
                            "reading the buffer's audio buffer list failed: 0"));
}

// Events are written before the frames of the buffer that produced them; a segment ends
// on the eighth quiet window after the last loud one, at the end of that loud window.
TEST(ListenCapture, WritesGateEventsBeforeTheFramesOfTheirBuffer) {
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            deliverOnCue(w, [](fakes::FakeStream& stream) {
                stream.deliver(monoBuffer(16000, std::vector<float>(800, 0.5f)));
                stream.deliver(monoBuffer(16000, std::vector<float>(8 * 800, 0.0f)));
            });
        },
        shortTimeouts());
    ASSERT_TRUE(startThenDeliver(child));
    child.send(stopLine(2));
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"atMs":0,"evt":"speechStart"})"),
                                          json(R"({"atMs":50,"evt":"speechEnd"})"),
                                          frame(pcm({{16383, 800}, {0, 3200}})),
                                          frame(pcm({{0, 3200}})), json(R"({"id":2,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
}

// A host may hand over a non-blocking pipe and read it late. 20 s of audio arrive while
// the host reads nothing for 10 s: the program waits for the pipe (a writer that retried
// at once would burn nearly all of those seconds), and once the host drains it every
// sample is there, in whole frames the strict reader accepts.
TEST(ListenCapture, WaitsForANonBlockingOutputHeldFullAndLosesNoAudio) {
    constexpr int kBuffers = 200;
    constexpr int kBufferSamples = 1600;  // 100 ms
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
            deliverOnCue(w, [](fakes::FakeStream& stream) {
                for (int i = 0; i < kBuffers; ++i) {
                    stream.deliver(monoBuffer(16000, std::vector<float>(kBufferSamples, 0.5f)));
                }
            });
        },
        shortTimeouts());
    child.send(startLine(1, kHint));
    ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
    child.cue("audio");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!child.outputIsFull()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the output never filled";
        std::this_thread::sleep_for(10ms);
    }
    const double before = orv::reliability::cpuSeconds(child.pid());
    std::this_thread::sleep_for(10s);
    const double used = orv::reliability::cpuSeconds(child.pid()) - before;
    ASSERT_GE(before, 0);
    // A behaviour bound, not a speed target: waiting costs next to nothing.
    EXPECT_LT(used, 1.0) << "seconds of processor time while the output was held full";

    ASSERT_TRUE(child.awaitNote("delivered"));
    child.send(stopLine(2));
    std::vector<Record> records = child.rest();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front(), json(R"({"atMs":0,"evt":"speechStart"})"));
    EXPECT_EQ(records.back(), json(R"({"id":2,"ok":true})"));
    std::size_t frames = 0;
    for (const Record& record : records) {
        if (record.kind == Record::Kind::pcm) {
            ++frames;
            EXPECT_EQ(record, frame(pcm({{16383, 4000}}))) << "frame " << frames;
        }
    }
    EXPECT_EQ(frames, static_cast<std::size_t>(kBuffers * kBufferSamples / 4000));
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_EQ(child.unparsed(), "");
}

// Audio at another rate goes through the streaming converter; the output is at 16 kHz.
TEST(ListenCapture, ConvertsOtherRatesToSixteenKilohertz) {
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            deliverOnCue(w, [](fakes::FakeStream& stream) {
                for (int i = 0; i < 10; ++i) {
                    stream.deliver(monoBuffer(48000, std::vector<float>(4800, 0.0f)));
                }
            });
        },
        shortTimeouts());
    ASSERT_TRUE(startThenDeliver(child));
    child.send(stopLine(2));
    std::vector<Record> records = child.rest();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), json(R"({"id":2,"ok":true})"));
    records.pop_back();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].kind, Record::Kind::pcm) << i;
        if (i + 1 < records.size()) {
            EXPECT_EQ(records[i].payload.size(), 8000u) << i;
        }
        bytes += records[i].payload.size();
    }
    // One second of audio: 16000 samples, less what the converter still holds.
    EXPECT_LE(bytes, 2u * 16000);
    EXPECT_GE(bytes, 2u * 15000);
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(diagnostics(child.errors()),
                ElementsAre(kCapturing, "first audio buffer: 4800 frames @ 48000 Hz",
                            "resampling 48000 Hz mono \xE2\x86\x92 16000 Hz mono s16le (libsoxr)"));
}

TEST(ListenConfiguration, CaptureRateFromTheEnvironmentReachesTheStreamConfiguration) {
    struct Row {
        std::optional<std::string> value;
        std::string rate;
    };
    const Row rows[] = {
        {std::nullopt, "16000"},
        {"", "16000"},
        {"48000", "48000"},
        {"+8000", "8000"},
        {"-1", "-1"},
        {"0", "0"},
        {"4.5", "16000"},
        {" 48000", "16000"},
        {"48000 ", "16000"},
        {"+", "16000"},
        {"4k", "16000"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "16000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.value_or("(unset)"));
        std::vector<std::pair<std::string, std::string>> environment;
        if (row.value) {
            environment.emplace_back("ORV_TAP_CAPTURE_RATE", *row.value);
        }
        ListenChild child(meetingRuns, shortTimeouts(), environment);
        child.send(startLine(1, kHint));
        child.send(stopLine(2));
        EXPECT_THAT(child.rest(),
                    ElementsAre(json(R"({"id":1,"ok":true})"), json(R"({"id":2,"ok":true})")));
        EXPECT_EQ(exitCode(child.wait()), 0);
        ASSERT_FALSE(child.notes().empty());
        EXPECT_THAT(child.notes()[0], ::testing::HasSubstr(" rate=" + row.rate + " "));
    }
}

TEST(ListenConfiguration, GateThresholdFromTheEnvironmentDecidesWhatIsLoud) {
    struct Row {
        std::optional<std::string> value;
        float level;  // of one 800-sample window
        bool speech;
    };
    const Row rows[] = {
        {std::nullopt, 0.02f, true},  // default 0.01
        {"0.03", 0.02f, false},      {"3e-2", 0.02f, false}, {"0x1p-6", 0.015f, false},
        {"0x1p-6", 0.016f, true},    {"0.03x", 0.02f, true}, {" 0.03", 0.02f, true},
        {"abc", 0.02f, true},        {"-0.5", 0.0f, true},   {"inf", 1.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.value_or("(unset)") + " at " + std::to_string(row.level));
        std::vector<std::pair<std::string, std::string>> environment;
        if (row.value) {
            environment.emplace_back("ORV_TAP_RMS", *row.value);
        }
        const float level = row.level;
        ListenChild child(
            [level](ChildWorld& w) {
                meetingRuns(w);
                deliverOnCue(w, [level](fakes::FakeStream& stream) {
                    stream.deliver(monoBuffer(16000, std::vector<float>(800, level)));
                });
            },
            shortTimeouts(), environment);
        ASSERT_TRUE(startThenDeliver(child));
        child.send(stopLine(2));
        std::vector<Record> records = child.rest();
        auto sample = static_cast<std::int16_t>(level * 32767);
        std::vector<Record> expected;
        if (row.speech) {
            expected.push_back(json(R"({"atMs":0,"evt":"speechStart"})"));
        }
        expected.push_back(frame(pcm({{sample, 800}})));
        if (row.speech) {
            expected.push_back(json(R"({"atMs":50,"evt":"speechEnd"})"));
        }
        expected.push_back(json(R"({"id":2,"ok":true})"));
        EXPECT_THAT(records, ElementsAreArray(expected));
        EXPECT_EQ(exitCode(child.wait()), 0);
    }
}

}  // namespace
}  // namespace orv::listen::testing
