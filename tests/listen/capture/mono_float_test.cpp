#include "listen/capture/mono_float.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/listen/audio/audio_buffers.h"
#include "tests/listen/audio/captured_fd.h"

namespace orv::listen {
namespace {

using testing::BufferShape;
using testing::CapturedFd;
using testing::floatBuffer;

TEST(MonoFloat, MixesInterleavedByDivisionAndPlanarByReciprocal) {
    struct Case {
        const char* name;
        std::int64_t frames;
        std::vector<BufferShape> buffers;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"interleaved stereo", 2, {{2, {0.5f, -0.5f, 1.0f, 0.0f}}}, {0.0f, 0.5f}},
        {"planar stereo", 1, {{1, {0.2f}}, {1, {0.4f}}}, {(0.2f + 0.4f) * 0.5f}},
        {"single mono buffer copied", 3, {{1, {0.1f, -0.7f, 0.3f}}}, {0.1f, -0.7f, 0.3f}},
        {"channel count 0 read as mono", 2, {{0, {0.25f, -0.75f}}}, {0.25f, -0.75f}},
        {"short data leaves zeros", 4, {{1, {0.5f, 0.25f}}}, {0.5f, 0.25f, 0.0f, 0.0f}},
        {"data beyond the frame count ignored", 1, {{2, {0.5f, 0.25f, 1.0f, 1.0f}}}, {0.375f}},
        {"short interleaved data leaves zeros", 3, {{2, {0.5f, 0.25f, 1.0f}}}, {0.375f, 0, 0}},
        {"planar buffer without data left out",
         2,
         {{1, {0.3f, 0.6f}}, {1, {1.0f, 1.0f}, false}},
         {0.3f, 0.6f}},
        {"planar without any data gives zeros", 2, {{1, {1.0f, 1.0f}, false}}, {0.0f, 0.0f}},
        // The two rules differ in the last bit here: 0.9f / 3 versus 0.9f * (1 / 3.0f).
        {"three interleaved divided by 3", 1, {{3, {0.1f, 0.1f, 0.7f}}}, {0.299999982f}},
        {"three planar multiplied by 1/3",
         1,
         {{1, {0.1f}}, {1, {0.1f}}, {1, {0.7f}}},
         {0.300000012f}},
        // Each planar buffer counts as one channel whatever its own count says.
        {"planar buffers of two channels each", 1, {{2, {0.5f}}, {2, {0.25f}}}, {0.375f}},
    };
    for (const Case& c : cases) {
        CapturedFd err(2);
        auto mono = monoFloat(floatBuffer(44100, c.frames, c.buffers));
        EXPECT_EQ(err.finish(), "") << c.name;
        ASSERT_TRUE(mono.has_value()) << c.name;
        EXPECT_EQ(mono->rate, 44100) << c.name;
        EXPECT_EQ(mono->samples, c.expected) << c.name;
    }
}

TEST(MonoFloat, UnusableBuffersGiveNothingWithTheirDiagnostics) {
    struct Case {
        const char* name;
        void (*change)(AudioSampleBuffer&);
        std::string diagnostic;
    };
    const Case cases[] = {
        {"no format description", [](AudioSampleBuffer& b) { b.hasFormatDescription = false; }, ""},
        {"no stream description", [](AudioSampleBuffer& b) { b.hasStreamDescription = false; }, ""},
        {"no frames", [](AudioSampleBuffer& b) { b.frameCount = 0; }, ""},
        {"negative frame count", [](AudioSampleBuffer& b) { b.frameCount = -1; }, ""},
        {"no channels", [](AudioSampleBuffer& b) { b.channelsPerFrame = 0; }, ""},
        {"empty buffer of another format is silent",
         [](AudioSampleBuffer& b) {
             b.frameCount = 0;
             b.bitsPerChannel = 16;
         },
         ""},
        {"16-bit integer PCM",
         [](AudioSampleBuffer& b) {
             b.formatFlags = 12;
             b.bitsPerChannel = 16;
         },
         "[orv-listen] unexpected audio format: id=1819304813 flags=12 bits=16\n"},
        {"32-bit integer PCM", [](AudioSampleBuffer& b) { b.formatFlags = 12; },
         "[orv-listen] unexpected audio format: id=1819304813 flags=12 bits=32\n"},
        {"64-bit float",
         [](AudioSampleBuffer& b) {
             b.formatFlags = 9;
             b.bitsPerChannel = 64;
         },
         "[orv-listen] unexpected audio format: id=1819304813 flags=9 bits=64\n"},
        {"not linear PCM", [](AudioSampleBuffer& b) { b.formatID = 0x61616320; },
         "[orv-listen] unexpected audio format: id=1633772320 flags=1 bits=32\n"},
        {"buffer list status", [](AudioSampleBuffer& b) { b.bufferListStatus = -12737; },
         "[orv-listen] reading the buffer's audio buffer list failed: -12737\n"},
        {"no block buffer", [](AudioSampleBuffer& b) { b.hasBlockBuffer = false; },
         "[orv-listen] reading the buffer's audio buffer list failed: 0\n"},
        {"interleaved buffer without data",
         [](AudioSampleBuffer& b) { b.buffers[0].data = nullptr; }, ""},
    };
    for (const Case& c : cases) {
        AudioSampleBuffer buffer = floatBuffer(48000, 2, {{2, {0.5f, 0.5f, 0.5f, 0.5f}}});
        c.change(buffer);
        CapturedFd err(2);
        auto first = monoFloat(buffer);
        auto second = monoFloat(buffer);
        // Every buffer writes its diagnostic; nothing is suppressed after the first.
        EXPECT_EQ(err.finish(), c.diagnostic + c.diagnostic) << c.name;
        EXPECT_FALSE(first.has_value()) << c.name;
        EXPECT_FALSE(second.has_value()) << c.name;
    }
}

}  // namespace
}  // namespace orv::listen
