// The AVFAudio converter, the program's converter on macOS, over the real framework: it
// is the default under its own name, carries a tone across buffers at the target rate
// and level, and never gives more than the room asked for.
#include "listen/audio/avfaudio/avaudio_converter.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace orv::listen {
namespace {

std::vector<float> tone(std::size_t count, double rate, std::size_t offset = 0) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * (offset + i) / rate));
    }
    return samples;
}

TEST(AvAudioConverter, IsTheProgramsConverterUnderItsOwnName) {
    EXPECT_STREQ(defaultConverterName(), "AVAudioConverter");
    EXPECT_NE(defaultConverterFactory()(48000, 16000), nullptr);
}

TEST(AvAudioConverter, CarriesAToneAcrossBuffersAtTheTargetRate) {
    auto converter = avfaudio::makeAvAudioConverter(48000, 16000);
    ASSERT_NE(converter, nullptr);
    std::vector<std::int16_t> out;
    constexpr std::size_t BUFFER = 480;  // 10 ms
    for (std::size_t b = 0; b < 100; ++b) {
        ConversionResult result = converter->process(tone(BUFFER, 48000, b * BUFFER), 16000);
        ASSERT_FALSE(result.failed) << result.errorDescription.value_or("");
        out.insert(out.end(), result.samples.begin(), result.samples.end());
    }
    // One second in: about 16000 samples out, less what the filter still holds.
    EXPECT_GT(out.size(), 15000u);
    EXPECT_LE(out.size(), 16000u);
    // The tone's level survives (0.5 of full scale, RMS 0.354), measured past the
    // filter's start.
    double sum = 0;
    for (std::size_t i = 4000; i < out.size(); ++i) {
        sum += double(out[i]) * out[i];
    }
    const double rms = std::sqrt(sum / double(out.size() - 4000)) / 32767.0;
    EXPECT_NEAR(rms, 0.354, 0.02);
}

// Whether output that does not fit is kept for a later call is the framework's own
// business (it may hold only what it has converted); what the adapter must do is never
// give more than the room asked for.
TEST(AvAudioConverter, NeverGivesMoreThanTheCapacity) {
    auto converter = avfaudio::makeAvAudioConverter(48000, 16000);
    ASSERT_NE(converter, nullptr);
    std::size_t produced = 0;
    for (std::size_t b = 0; b < 20; ++b) {
        ConversionResult result = converter->process(tone(4800, 48000, b * 4800), 100);
        ASSERT_FALSE(result.failed);
        EXPECT_LE(result.samples.size(), 100u);
        produced += result.samples.size();
    }
    EXPECT_GT(produced, 0u);
}

}  // namespace
}  // namespace orv::listen
