#include "listen/io/config.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/listen/audio/captured_fd.h"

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

// Values the gate or the capture cannot work with are still taken as the rules read
// them, and each gets one diagnostic that names it and says what it does.
TEST(Configuration, UnworkableValuesAreNamedWithWhatTheyDo) {
    const std::string gateDefault = " is not a number; the gate uses the default threshold 0.01";
    const std::string nan = " is not a number (NaN); no window reaches it, so the gate never opens";
    const std::string notPositive =
        " is not positive; every window counts as loud, so the gate never closes";
    const std::string fullScale =
        " is not below full scale (1); no window of real audio reaches it, so the gate never "
        "opens";
    struct Case {
        const char* value;
        std::optional<std::string> said;  // after "ORV_TAP_RMS=<value>"
    };
    const Case rms[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},
        {"0.01", std::nullopt},  {"0x1p-6", std::nullopt},
        {"0.999", std::nullopt}, {"1e-30", std::nullopt},
        {"abc", gateDefault},    {"0.02x", gateDefault},
        {" 0.02", gateDefault},  {"nan", nan},
        {"-NAN", nan},           {"inf", fullScale},
        {"1", fullScale},        {"1e300", fullScale},  // reads as infinity
        {"0", notPositive},      {"-0", notPositive},
        {"1e-50", notPositive},  // reads as zero
        {"-0.5", notPositive},   {"-inf", notPositive},
    };
    for (const Case& c : rms) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        std::optional<std::string> expected;
        if (c.said) {
            expected = std::string("ORV_TAP_RMS=") + c.value + *c.said;
        }
        EXPECT_EQ(rmsThresholdDiagnostic(c.value), expected);
    }

    const std::string rateDefault =
        " is not a decimal integer; the capture asks for the default rate 16000";
    const std::string noRate =
        " is not positive; the capture asks for no rate and takes the graph's";
    const Case rates[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},     {"48000", std::nullopt},
        {"+8000", std::nullopt}, {"1", std::nullopt},    {"48k", rateDefault},
        {"1.5", rateDefault},    {" 8000", rateDefault}, {"99999999999999999999", rateDefault},
        {"0", noRate},           {"-1", noRate},         {"-0", noRate},
    };
    for (const Case& c : rates) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        std::optional<std::string> expected;
        if (c.said) {
            expected = std::string("ORV_TAP_CAPTURE_RATE=") + c.value + *c.said;
        }
        EXPECT_EQ(captureRateDiagnostic(c.value), expected);
    }

    // Bytes that are not printable are shown escaped, and a long value is cut.
    EXPECT_EQ(rmsThresholdDiagnostic("\x01\xff"), "ORV_TAP_RMS=\\x01\\xff" + gateDefault);
    EXPECT_EQ(rmsThresholdDiagnostic(std::string(100, 'z').c_str()),
              "ORV_TAP_RMS=" + std::string(64, 'z') + "..." + gateDefault);
}

// Start-up writes those diagnostics on standard error, one line each, and nothing for
// values that work.
TEST(Configuration, LoadWritesOneDiagnosticPerUnworkableValue) {
    struct Case {
        const char* rms;
        const char* rate;
        std::string errors;
    } cases[] = {
        {"0.02", "48000", ""},
        {"nan", "48000",
         "[orv-listen] ORV_TAP_RMS=nan is not a number (NaN); no window reaches it, so the gate "
         "never opens\n"},
        {"-1", "zero",
         "[orv-listen] ORV_TAP_RMS=-1 is not positive; every window counts as loud, so the gate "
         "never closes\n"
         "[orv-listen] ORV_TAP_CAPTURE_RATE=zero is not a decimal integer; the capture asks for "
         "the default rate 16000\n"},
    };
    Configuration last;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rms) + " " + c.rate);
        ::setenv("ORV_TAP_RMS", c.rms, 1);
        ::setenv("ORV_TAP_CAPTURE_RATE", c.rate, 1);
        testing::CapturedFd errors(2);
        last = loadConfiguration();
        EXPECT_EQ(errors.finish(), c.errors);
    }
    EXPECT_EQ(last.rmsThreshold, -1.0f);  // still used as read
    EXPECT_EQ(last.captureRate, SAMPLE_RATE);
    ::unsetenv("ORV_TAP_RMS");
    ::unsetenv("ORV_TAP_CAPTURE_RATE");
}

TEST(Configuration, LoadReadsTheEnvironmentAndFallsBackToDefaults) {
    ::setenv("ORV_TAP_RMS", "0x1p-6", 1);
    ::setenv("ORV_TAP_CAPTURE_RATE", "48000", 1);
    Configuration read = loadConfiguration();
    EXPECT_EQ(read.rmsThreshold, 0.015625f);
    EXPECT_EQ(read.captureRate, 48000);

    ::setenv("ORV_TAP_RMS", "0.02x", 1);
    ::setenv("ORV_TAP_CAPTURE_RATE", " 8000", 1);
    read = loadConfiguration();
    EXPECT_EQ(read.rmsThreshold, 0.01f);
    EXPECT_EQ(read.captureRate, 16000);

    ::setenv("ORV_TAP_CAPTURE_RATE", "-1", 1);
    ::unsetenv("ORV_TAP_RMS");
    read = loadConfiguration();
    EXPECT_EQ(read.rmsThreshold, 0.01f);
    EXPECT_EQ(read.captureRate, -1);

    ::unsetenv("ORV_TAP_CAPTURE_RATE");
    EXPECT_EQ(loadConfiguration().captureRate, SAMPLE_RATE);
}

}  // namespace
}  // namespace orv::listen
