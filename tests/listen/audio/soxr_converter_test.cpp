#include "listen/audio/soxr/soxr_converter.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "listen/audio/resampler.h"
#include "tests/listen/audio/captured_fd.h"

namespace orv::listen {
namespace {

using testing::CapturedFd;

// Two tones whose sum repeats only once a second, so that a converter that shifts,
// drops or repeats samples anywhere cannot match it by accident.
constexpr double TONE_HZ[2] = {440, 1213};
constexpr double TONE_AMPLITUDE[2] = {0.3, 0.2};

double signalAt(double seconds) {
    return TONE_AMPLITUDE[0] * std::sin(2 * std::numbers::pi * TONE_HZ[0] * seconds) +
           TONE_AMPLITUDE[1] * std::sin(2 * std::numbers::pi * TONE_HZ[1] * seconds);
}

std::vector<float> signalBuffer(std::int64_t first, std::size_t count, double rate) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(signalAt(static_cast<double>(first + i) / rate));
    }
    return samples;
}

// The two tones as the converter's output holds them: the sine and cosine weight of each
// tone fitted to out[from, end) by least squares. The program's filter is minimum phase,
// so each tone comes out turned by a phase of its own; levels stay those of the input.
struct FittedTones {
    double weights[4] = {};  // sin, cos of the first tone, then of the second
    double at(std::size_t k) const {
        const double t = static_cast<double>(k) / 16000;
        double value = 0;
        for (int tone = 0; tone < 2; ++tone) {
            const double phase = 2 * std::numbers::pi * TONE_HZ[tone] * t;
            value += weights[2 * tone] * std::sin(phase) + weights[2 * tone + 1] * std::cos(phase);
        }
        return value;
    }
    double amplitude(int tone) const {
        return std::hypot(weights[2 * tone], weights[2 * tone + 1]);
    }
};

FittedTones fitTones(const std::vector<std::int16_t>& out, std::size_t from) {
    double normal[4][5] = {};
    for (std::size_t k = from; k < out.size(); ++k) {
        const double t = static_cast<double>(k) / 16000;
        double basis[4];
        for (int tone = 0; tone < 2; ++tone) {
            const double phase = 2 * std::numbers::pi * TONE_HZ[tone] * t;
            basis[2 * tone] = std::sin(phase);
            basis[2 * tone + 1] = std::cos(phase);
        }
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                normal[r][c] += basis[r] * basis[c];
            }
            normal[r][4] += basis[r] * out[k];
        }
    }
    // Gaussian elimination; the normal matrix of two distinct tones over a second is
    // well conditioned (nearly diagonal), so no pivoting is needed.
    for (int p = 0; p < 4; ++p) {
        for (int r = p + 1; r < 4; ++r) {
            const double factor = normal[r][p] / normal[p][p];
            for (int c = p; c < 5; ++c) {
                normal[r][c] -= factor * normal[p][c];
            }
        }
    }
    FittedTones fitted;
    for (int r = 3; r >= 0; --r) {
        double value = normal[r][4];
        for (int c = r + 1; c < 4; ++c) {
            value -= normal[r][c] * fitted.weights[c];
        }
        fitted.weights[r] = value / normal[r][r];
    }
    return fitted;
}

// Feeds `seconds` of the signal at `rate` in buffers of `bufferSize` through the program's
// resampler and checks the output against the two tones fitted to it: a sample shifted,
// dropped or repeated anywhere misses the fit there, and the fitted levels must be the
// input's.
void expectFaithfulConversion(double rate, std::size_t bufferSize, double seconds) {
    Resampler resampler;
    std::vector<std::int16_t> out;
    std::int64_t fed = 0;
    CapturedFd err(2);
    while (fed < static_cast<std::int64_t>(rate * seconds)) {
        ConvertResult result = resampler.convert(signalBuffer(fed, bufferSize, rate), rate);
        ASSERT_EQ(result.kind, ConvertResult::Kind::ok);
        out.insert(out.end(), result.samples.begin(), result.samples.end());
        fed += static_cast<std::int64_t>(bufferSize);
    }
    err.finish();
    const double expectedCount = static_cast<double>(fed) * 16000 / rate;
    // Nothing is made up, and what is still inside the converter stays below 20 ms.
    EXPECT_LE(static_cast<double>(out.size()), expectedCount + 1) << rate;
    EXPECT_GE(static_cast<double>(out.size()), expectedCount - 320) << rate;
    // Skip the onset, where the filter rings on the signal's abrupt start.
    constexpr std::size_t SETTLED = 200;
    const FittedTones fitted = fitTones(out, SETTLED);
    for (int tone = 0; tone < 2; ++tone) {
        // Within 0.01 dB of the input level.
        EXPECT_NEAR(fitted.amplitude(tone) / (32767 * TONE_AMPLITUDE[tone]), 1.0, 0.00115)
            << rate << " Hz, tone " << TONE_HZ[tone];
    }
    double worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t k = SETTLED; k < out.size(); ++k) {
        const double error = std::abs(out[k] - fitted.at(k));
        if (error > worst) {
            worst = error;
            worstAt = k;
        }
    }
    EXPECT_LT(worst, 4.0) << rate << " Hz: worst error " << worst << " at output " << worstAt;
}

TEST(SoxrConverter, FollowsTheSignalAcrossBuffersAt48k) {
    expectFaithfulConversion(48000, 1024, 2);
}

TEST(SoxrConverter, FollowsTheSignalAcrossBuffersAt44k1) {
    expectFaithfulConversion(44100, 441, 2);
}

TEST(SoxrConverter, FollowsTheSignalWhenUpsampling) {
    expectFaithfulConversion(8000, 160, 2);
}

TEST(SoxrConverter, OutputBeyondTheCapacityIsKeptForLaterCalls) {
    auto tight = SoxrConverter::make(48000, 16000, programSoxrSettings());
    auto roomy = SoxrConverter::make(48000, 16000, programSoxrSettings());
    ASSERT_TRUE(tight && roomy);
    std::vector<std::int16_t> fromTight;
    std::vector<std::int16_t> fromRoomy;
    for (int b = 0; b < 60; ++b) {
        std::vector<float> in = signalBuffer(b * 1024, 1024, 48000);
        // At first far less room than a buffer's share, then more than enough.
        ConversionResult t = tight->process(in, b < 20 ? 50 : 1000);
        ConversionResult r = roomy->process(in, 1000);
        ASSERT_FALSE(t.failed || r.failed);
        EXPECT_LE(t.samples.size(), b < 20 ? 50u : 1000u);
        fromTight.insert(fromTight.end(), t.samples.begin(), t.samples.end());
        fromRoomy.insert(fromRoomy.end(), r.samples.begin(), r.samples.end());
    }
    ASSERT_GT(fromTight.size(), 15000u);
    ASSERT_LE(fromTight.size(), fromRoomy.size());
    fromRoomy.resize(fromTight.size());
    EXPECT_TRUE(fromTight == fromRoomy);
}

TEST(SoxrConverter, ConvertsTo16BitWithoutDitherAndClipsAtFullScale) {
    auto converter = SoxrConverter::make(48000, 16000, programSoxrSettings());
    ASSERT_TRUE(converter);
    std::vector<std::int16_t> out;
    // Silence, then a constant far beyond full scale either way.
    for (float level : {0.0f, 1.5f, -1.5f}) {
        out.clear();
        for (int b = 0; b < 30; ++b) {
            ConversionResult result = converter->process(std::vector<float>(1024, level), 405);
            ASSERT_FALSE(result.failed);
            out.insert(out.end(), result.samples.begin(), result.samples.end());
        }
        // The last second is settled: without dither silence stays exactly 0, and the
        // overloads stick at the ends of the 16-bit range instead of wrapping.
        const std::int16_t expected = level == 0 ? 0 : (level > 0 ? 32767 : -32768);
        ASSERT_GT(out.size(), 8000u);
        for (std::size_t k = out.size() - 8000; k < out.size(); ++k) {
            ASSERT_EQ(out[k], expected) << level << " at " << k;
        }
    }
}

TEST(SoxrConverter, RefusesRatesItCannotConvert) {
    EXPECT_EQ(SoxrConverter::make(0, 16000, programSoxrSettings()), nullptr);
    EXPECT_EQ(SoxrConverter::make(-48000, 16000, programSoxrSettings()), nullptr);
    for (double rate :
         {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, 1e-300, 200.0, 1.1e6}) {
        EXPECT_EQ(SoxrConverter::make(rate, 16000, programSoxrSettings()), nullptr) << rate;
    }
    for (double rate : {250.0, 8000.0, 44100.0, 384000.0, 1.024e6}) {
        EXPECT_NE(SoxrConverter::make(rate, 16000, programSoxrSettings()), nullptr) << rate;
    }
}

// The diagnostics name the program's converter by this name (the resampler's tests take
// it from here, since each platform has its own converter).
TEST(SoxrConverter, IsTheProgramsConverterUnderItsOwnName) {
    EXPECT_STREQ(defaultConverterName(), "libsoxr");
    auto converter = defaultConverterFactory()(48000, 16000);
    ASSERT_NE(converter, nullptr);
    EXPECT_NE(dynamic_cast<SoxrConverter*>(converter.get()), nullptr);
}

}  // namespace
}  // namespace orv::listen
