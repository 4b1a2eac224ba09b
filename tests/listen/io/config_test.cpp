#include "listen/io/config.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace orv::listen {
namespace {

TEST(Configuration, CaptureRateAcceptsOnlyAWholeSignedDecimalInteger) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> rate;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"48000", 48000},
        {"+8000", 8000},
        {"-1", -1},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"16000.5", std::nullopt},
        {"16000.0", std::nullopt},
        {" 48000", std::nullopt},
        {"48000 ", std::nullopt},
        {"48000\n", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"abc", std::nullopt},
        {"48k", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseCaptureRate(c.value), c.rate) << (c.value ? c.value : "(unset)");
    }
}

TEST(Configuration, RmsThresholdIsOneWholeStrtofNumberWithoutLeadingSpace) {
    struct Case {
        const char* value;
        std::optional<float> threshold;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"0.02", 0.02f},
        {"2e-2", 0.02f},
        {"0x1p-6", 0.015625f},
        {"-0.5", -0.5f},
        {"+1", 1.0f},
        {".5", 0.5f},
        {"0", 0.0f},
        {"inf", inf},
        {"-Infinity", -inf},
        {"1e50", inf},  // beyond float range: strtof still reads the whole number
        {" 0.02", std::nullopt},
        {"\t0.02", std::nullopt},
        {"\n0.02", std::nullopt},
        {"\v0.02", std::nullopt},
        {"\f0.02", std::nullopt},
        {"\r0.02", std::nullopt},
        {"0.02 ", std::nullopt},
        {"0.02x", std::nullopt},
        {"abc", std::nullopt},
        {"0,5", std::nullopt},  // the POSIX locale's decimal point is '.'
        {"-", std::nullopt},
        {"e5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseRmsThreshold(c.value), c.threshold) << (c.value ? c.value : "(unset)");
    }
    for (const char* nan : {"nan", "NAN", "-nan", "nan(123)"}) {
        std::optional<float> parsed = parseRmsThreshold(nan);
        ASSERT_TRUE(parsed.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*parsed)) << nan;
    }
}

TEST(Configuration, LoadReadsTheEnvironmentAndFallsBackToDefaults) {
    ::setenv("ORV_TAP_RMS", "0x1p-6", 1);
    ::setenv("ORV_TAP_CAPTURE_RATE", "48000", 1);
    loadConfiguration();
    EXPECT_EQ(RMS_THRESHOLD, 0.015625f);
    EXPECT_EQ(CAPTURE_RATE, 48000);

    ::setenv("ORV_TAP_RMS", "0.02x", 1);
    ::setenv("ORV_TAP_CAPTURE_RATE", " 8000", 1);
    loadConfiguration();
    EXPECT_EQ(RMS_THRESHOLD, 0.01f);
    EXPECT_EQ(CAPTURE_RATE, 16000);

    ::setenv("ORV_TAP_CAPTURE_RATE", "-1", 1);
    ::unsetenv("ORV_TAP_RMS");
    loadConfiguration();
    EXPECT_EQ(RMS_THRESHOLD, 0.01f);
    EXPECT_EQ(CAPTURE_RATE, -1);

    ::unsetenv("ORV_TAP_CAPTURE_RATE");
    loadConfiguration();
    EXPECT_EQ(CAPTURE_RATE, SAMPLE_RATE);
}

}  // namespace
}  // namespace orv::listen
