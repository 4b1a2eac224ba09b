#include "listen/capture/tap_output.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listen/io/config.h"
#include "tests/listen/audio/audio_buffers.h"
#include "tests/listen/audio/captured_fd.h"

namespace orv::listen {
namespace {

using testing::CapturedFd;
using testing::monoBuffer;
using testing::parseRecords;
using testing::Record;

// A 16 kHz source takes the direct path, so the converted samples are known exactly:
// a float level x becomes trunc(x * 32767).
constexpr float kLoud = 0.5f;   // rms 16383/32768, far above the threshold
constexpr float kQuiet = 0.0f;  // rms 0

std::vector<float> level(float value, std::size_t count) {
    return std::vector<float>(count, value);
}

// What one step of the test wrote on standard output and standard error.
struct Written {
    std::vector<Record> records;
    std::string err;
};

template <typename Step>
Written capture(Step step) {
    CapturedFd out(1);
    CapturedFd err(2);
    step();
    std::string errText = err.finish();
    return {parseRecords(out.finish()), errText};
}

std::string event(const char* kind, std::int64_t atMs) {
    return orv::Json{{"evt", kind}, {"atMs", atMs}}.dump();
}

// The records as short texts: JSON lines as they are, frames as "AUD <size>".
std::vector<std::string> summary(const std::vector<Record>& records) {
    std::vector<std::string> texts;
    for (const Record& record : records) {
        texts.push_back(record.pcm ? "AUD " + std::to_string(record.payload.size()) : record.json);
    }
    return texts;
}

class TapOutputTest : public ::testing::Test {
  protected:
    // Feeds one 16 kHz buffer of `samples`.
    Written feed(TapOutput& output, std::vector<float> samples) {
        return capture([&] {
            output.didOutputSampleBuffer(monoBuffer(16000, std::move(samples)),
                                         StreamOutputType::audio);
        });
    }
};

TEST_F(TapOutputTest, IgnoresScreenBuffersAndBuffersNotReady) {
    TapOutput output;
    Written written = capture([&] {
        output.didOutputSampleBuffer(monoBuffer(16000, level(kLoud, 4000)),
                                     StreamOutputType::screen);
        AudioSampleBuffer notReady = monoBuffer(16000, level(kLoud, 4000));
        notReady.dataReady = false;
        output.didOutputSampleBuffer(notReady, StreamOutputType::audio);
        output.flush();
    });
    EXPECT_TRUE(written.records.empty());
    EXPECT_EQ(written.err, "");
}

TEST_F(TapOutputTest, LogsTheFirstBufferOncePerOutput) {
    TapOutput output;
    Written first = feed(output, level(kQuiet, 1024));
    Written second = feed(output, level(kQuiet, 1024));
    EXPECT_EQ(first.err, "[orv-listen] first audio buffer: 1024 frames @ 16000 Hz\n");
    EXPECT_EQ(second.err, "");
    TapOutput another;
    EXPECT_EQ(feed(another, level(kQuiet, 10)).err,
              "[orv-listen] first audio buffer: 10 frames @ 16000 Hz\n");
}

TEST_F(TapOutputTest, CutsSilenceIntoFullFramesAndFlushesTheShortRest) {
    TapOutput output;
    std::vector<std::string> seen;
    std::vector<std::uint8_t> bytes;
    std::vector<float> ramp(1000);
    std::int64_t fed = 0;
    for (int b = 0; b < 9; ++b) {
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            // Quiet but not zero, distinct per sample: trunc(x * 32767) = (fed + i) % 200 - 100.
            const auto v = static_cast<float>((fed + static_cast<std::int64_t>(i)) % 200 - 100);
            ramp[i] = (v + (v < 0 ? -0.25f : 0.25f)) / 32767;
        }
        fed += 1000;
        for (const Record& record : feed(output, ramp).records) {
            seen.push_back(record.pcm ? "AUD " + std::to_string(record.payload.size())
                                      : record.json);
            bytes.insert(bytes.end(), record.payload.begin(), record.payload.end());
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"AUD 8000", "AUD 8000"}));
    Written flushed = capture([&] { output.flush(); });
    EXPECT_EQ(summary(flushed.records), (std::vector<std::string>{"AUD 2000"}));
    bytes.insert(bytes.end(), flushed.records[0].payload.begin(), flushed.records[0].payload.end());
    ASSERT_EQ(bytes.size(), 2u * 9000);
    for (std::size_t k = 0; k < 9000; ++k) {
        const auto sample = static_cast<std::int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
        ASSERT_EQ(sample, static_cast<std::int64_t>(k % 200) - 100) << k;
    }
    // A second flush has nothing more to say.
    EXPECT_TRUE(capture([&] { output.flush(); }).records.empty());
}

TEST_F(TapOutputTest, SpeechStartsAtTheLoudWindowAndEndsAfterTheHangover) {
    TapOutput output;
    // Window 0 loud, then silence; buffers of one window each.
    std::vector<std::vector<std::string>> perBuffer;
    perBuffer.push_back(summary(feed(output, level(kLoud, 800)).records));
    for (int w = 1; w <= 9; ++w) {
        perBuffer.push_back(summary(feed(output, level(kQuiet, 800)).records));
    }
    using Texts = std::vector<std::string>;
    EXPECT_EQ(perBuffer[0], Texts{event("speechStart", 0)});
    for (int w = 1; w <= 7; ++w) {
        // Window 4 completes the first 4000 samples: the frame comes out then.
        EXPECT_EQ(perBuffer[w], w == 4 ? Texts{"AUD 8000"} : Texts{}) << w;
    }
    // Window 8 ends 400 ms after the last loud window's end; the event carries that end.
    EXPECT_EQ(perBuffer[8], Texts{event("speechEnd", 50)});
    EXPECT_EQ(perBuffer[9], Texts{"AUD 8000"});
}

TEST_F(TapOutputTest, EventsOfABufferComeBeforeItsFrames) {
    TapOutput output;
    feed(output, level(kQuiet, 3900));
    // Completes frame 0 and windows 4 (quiet, pending from before) and 5 (loud).
    std::vector<float> samples = level(kQuiet, 100);
    auto loud = level(kLoud, 800);
    samples.insert(samples.end(), loud.begin(), loud.end());
    EXPECT_EQ(summary(feed(output, samples).records),
              (std::vector<std::string>{event("speechStart", 250), "AUD 8000"}));
}

TEST_F(TapOutputTest, WindowsSpanBuffers) {
    TapOutput output;
    // Buffers of 1000 samples: the second window is 200 samples of the first buffer and
    // 600 of the second. Only those 800 samples are loud.
    std::vector<float> first = level(kQuiet, 1000);
    std::fill(first.begin() + 800, first.end(), kLoud);
    std::vector<float> second = level(kQuiet, 1000);
    std::fill(second.begin(), second.begin() + 600, kLoud);
    EXPECT_TRUE(feed(output, first).records.empty());
    EXPECT_EQ(summary(feed(output, second).records),
              (std::vector<std::string>{event("speechStart", 50)}));
}

TEST_F(TapOutputTest, AWindowExactlyAtTheThresholdIsLoud) {
    struct Case {
        float threshold;
        float sampleLevel;  // every sample of the window
        bool loud;
    };
    // -1.0001 converts to -32768 (rms exactly 1.0); 1.0 converts to 32767 (rms 32767/32768).
    const Case cases[] = {
        {1.0f, -1.0001f, true},
        {1.0f, 1.0f, false},
        {32767.0f / 32768.0f, 1.0f, true},
        {16383.0f / 32768.0f, 0.5f, true},
        {std::nextafter(16383.0f / 32768.0f, 1.0f), 0.5f, false},
        {-0.5f, 0.0f, true},  // a negative threshold makes every window loud
    };
    for (const Case& c : cases) {
        TapOutput output(c.threshold);
        std::vector<std::string> texts = summary(feed(output, level(c.sampleLevel, 800)).records);
        EXPECT_EQ(texts, c.loud ? std::vector<std::string>{event("speechStart", 0)}
                                : std::vector<std::string>{})
            << c.threshold << " " << c.sampleLevel;
    }
}

TEST_F(TapOutputTest, TheWindowRmsIsExactlyTheSequentialDoubleSum) {
    // Mixed levels, converted by the direct path: s = trunc(x * 32767).
    std::vector<float> samples(800);
    std::uint32_t state = 12345;
    double sum = 0;
    for (float& x : samples) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(state >> 8) % 65536 - 32768) / 32768;
        const double scaled = static_cast<double>(sampleFromFloat(x)) * (1.0 / 32768.0);
        sum += scaled * scaled;
    }
    const auto rms = static_cast<float>(std::sqrt(sum / 800));
    for (float threshold : {rms, std::nextafter(rms, 2.0f)}) {
        TapOutput output(threshold);
        auto texts = summary(feed(output, samples).records);
        EXPECT_EQ(texts, threshold == rms ? std::vector<std::string>{event("speechStart", 0)}
                                          : std::vector<std::string>{})
            << threshold;
    }
}

TEST_F(TapOutputTest, SevenQuietWindowsKeepTheSegmentEightEndIt) {
    for (int gap : {7, 8}) {
        TapOutput output;
        std::vector<float> samples = level(kLoud, 800);
        auto quiet = level(kQuiet, 800 * gap);
        samples.insert(samples.end(), quiet.begin(), quiet.end());
        auto loud = level(kLoud, 800);
        samples.insert(samples.end(), loud.begin(), loud.end());
        std::vector<std::string> events;
        for (const Record& record : feed(output, samples).records) {
            if (!record.pcm) {
                events.push_back(record.json);
            }
        }
        if (gap == 7) {
            EXPECT_EQ(events, std::vector<std::string>{event("speechStart", 0)});
        } else {
            EXPECT_EQ(events,
                      (std::vector<std::string>{event("speechStart", 0), event("speechEnd", 50),
                                                event("speechStart", 450)}));
        }
    }
}

TEST_F(TapOutputTest, FlushDuringSpeechWritesTheShortFrameThenTheEnd) {
    TapOutput output;
    feed(output, level(kLoud, 17000));
    Written flushed = capture([&] { output.flush(); });
    EXPECT_EQ(summary(flushed.records),
              (std::vector<std::string>{"AUD 2000", event("speechEnd", 1062)}));
    EXPECT_TRUE(capture([&] { output.flush(); }).records.empty());
}

TEST_F(TapOutputTest, SealDropsLaterBuffersAndFlushStillCloses) {
    TapOutput output;
    feed(output, level(kLoud, 1000));
    output.seal();
    Written sealed = feed(output, level(kLoud, 8000));
    EXPECT_TRUE(sealed.records.empty());
    EXPECT_EQ(sealed.err, "");
    Written flushed = capture([&] { output.flush(); });
    EXPECT_EQ(summary(flushed.records),
              (std::vector<std::string>{"AUD 2000", event("speechEnd", 62)}));
    // After flush too, buffers are ignored.
    EXPECT_TRUE(feed(output, level(kLoud, 8000)).records.empty());

    // Sealed before the first buffer: not even the first-buffer line.
    TapOutput early;
    early.seal();
    EXPECT_EQ(feed(early, level(kLoud, 100)).err, "");
}

// The capture may hold audio back until the window being filled completes: the answer
// is that window's rest, none before the first buffer or once sealed.
TEST_F(TapOutputTest, SaysHowMuchAudioCompletesTheWindowBeingFilled) {
    using std::chrono::microseconds;
    TapOutput output;
    EXPECT_EQ(output.audioUntilNextWrite(), std::nullopt);
    feed(output, level(kQuiet, 480));  // 30 ms of a 50 ms window
    EXPECT_EQ(output.audioUntilNextWrite(), microseconds(20000));
    feed(output, level(kQuiet, 320 + 800 + 16));  // that window, one more, 1 ms
    EXPECT_EQ(output.audioUntilNextWrite(), microseconds(49000));
    feed(output, level(kQuiet, 784));
    EXPECT_EQ(output.audioUntilNextWrite(), microseconds(50000));
    output.seal();
    EXPECT_EQ(output.audioUntilNextWrite(), std::nullopt);
}

// Through the converter the answer still holds, though the converter's lag varies:
// after exactly as much 48 kHz audio as it said, a window has completed and the next
// answer is most of a new one, whatever the buffer sizes before (without the lag margin
// about half of these rounds fell short).
TEST_F(TapOutputTest, TheAnswerHoldsThroughTheConverter) {
    TapOutput output;
    const std::size_t sizes[] = {1024, 256, 4096, 1000, 480, 2048, 17, 8192};
    std::size_t incomplete = 0;
    for (int round = 0; round < 200; ++round) {
        capture([&] {
            output.didOutputSampleBuffer(monoBuffer(48000, level(kQuiet, sizes[round % 8])),
                                         StreamOutputType::audio);
        });
        const auto wanted = output.audioUntilNextWrite();
        ASSERT_TRUE(wanted.has_value());
        // Whole input frames covering the answer.
        const auto frames = static_cast<std::size_t>((wanted->count() * 48 + 999) / 1000);
        capture([&] {
            output.didOutputSampleBuffer(monoBuffer(48000, level(kQuiet, frames)),
                                         StreamOutputType::audio);
        });
        const auto after = output.audioUntilNextWrite();
        ASSERT_TRUE(after.has_value());
        // The first round is the converter's first lag: its longest is not known yet.
        if (round > 0 && *after < std::chrono::milliseconds(45)) {
            ++incomplete;
        }
    }
    EXPECT_EQ(incomplete, 0u);
}

TEST_F(TapOutputTest, ARefusedRateReportsEveryBufferAndWritesNoAudio) {
    // No converter can be made, and 8 kHz is below the output rate.
    TapOutput output{DEFAULT_RMS_THRESHOLD, Resampler(ConverterFactory{})};
    std::vector<std::string> died;
    output.onStreamDied = [&](const std::string& code) { died.push_back(code); };
    std::string err;
    std::vector<Record> records;
    for (int b = 0; b < 2; ++b) {
        Written written = capture([&] {
            output.didOutputSampleBuffer(monoBuffer(8000, level(kLoud, 512)),
                                         StreamOutputType::audio);
        });
        err += written.err;
        records.insert(records.end(), written.records.begin(), written.records.end());
    }
    const std::string noConverter = "[orv-listen] no " + std::string(defaultConverterName()) +
                                    " converter for 8000.0 Hz \xe2\x86\x92 16000 Hz; decimating "
                                    "\xc3\x97"
                                    "1\n";
    const std::string refusal =
        "[orv-listen] source rate 8000 Hz is below 16000 Hz and no converter is available; "
        "refusing\n";
    EXPECT_EQ(err, "[orv-listen] first audio buffer: 512 frames @ 8000 Hz\n" + noConverter +
                       refusal + noConverter + refusal);
    EXPECT_EQ(died,
              (std::vector<std::string>{"UNSUPPORTED_SOURCE_RATE", "UNSUPPORTED_SOURCE_RATE"}));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(capture([&] { output.flush(); }).records.empty());
}

TEST_F(TapOutputTest, AStopErrorIsLoggedAndHandedOn) {
    TapOutput output;
    std::vector<std::string> died;
    output.onStreamDied = [&](const std::string& code) { died.push_back(code); };
    Written written = capture([&] {
        output.didStopWithError({CAPTURE_ERROR_DOMAIN, -3817, "Stopped by the user", "full"});
        output.didStopWithError({"PipeWire", -32, "Connection lost", "full"});
    });
    EXPECT_EQ(written.err,
              "[orv-listen] stream stopped with error: USER_STOPPED \xe2\x80\x94 Stopped by the "
              "user\n"
              "[orv-listen] stream stopped with error: STREAM_FAILED \xe2\x80\x94 Connection "
              "lost\n");
    EXPECT_TRUE(written.records.empty());
    EXPECT_EQ(died, (std::vector<std::string>{"USER_STOPPED", "STREAM_FAILED"}));

    // Without a callback the line is still written.
    TapOutput bare;
    EXPECT_EQ(capture([&] {
                  bare.didStopWithError({CAPTURE_ERROR_DOMAIN, -3801, "Declined", ""});
              }).err,
              "[orv-listen] stream stopped with error: PERMISSION_DENIED \xe2\x80\x94 Declined\n");
}

}  // namespace
}  // namespace orv::listen
