#include "listen/audio/resampler.h"

#include <cmath>
#include <deque>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/listen/audio/captured_fd.h"

namespace orv::listen {
namespace {

using testing::CapturedFd;

// Converters whose calls are recorded and whose outcomes follow a script shared by all
// converters of one factory. Without a scripted outcome a call produces one sample of
// value 7 per three input samples, at most `capacity`.
struct ConverterScript {
    std::vector<double> madeFor;                             // source rate of every converter made
    std::vector<std::pair<std::size_t, std::size_t>> calls;  // input size, capacity
    std::deque<ConversionResult> outcomes;
    bool refuse = false;  // the factory makes no converter

    ConverterFactory factory() {
        return [this](double source, double target) -> std::unique_ptr<StreamingConverter> {
            EXPECT_EQ(target, 16000.0);
            if (refuse) {
                return nullptr;
            }
            madeFor.push_back(source);
            return std::make_unique<Scripted>(*this);
        };
    }

    struct Scripted : StreamingConverter {
        explicit Scripted(ConverterScript& script) : script(script) {}
        ConversionResult process(std::span<const float> input, std::size_t capacity) override {
            script.calls.emplace_back(input.size(), capacity);
            if (!script.outcomes.empty()) {
                ConversionResult next = std::move(script.outcomes.front());
                script.outcomes.pop_front();
                return next;
            }
            ConversionResult produced;
            produced.samples.assign(std::min(capacity, input.size() / 3), 7);
            return produced;
        }
        ConverterScript& script;
    };
};

ConversionResult failure(std::optional<std::string> description) {
    ConversionResult result;
    result.failed = true;
    result.errorDescription = std::move(description);
    return result;
}

// The converter's name in the diagnostics is the build's default converter's.
const std::string kConverter = defaultConverterName();
const std::string kResampling48k =
    "[orv-listen] resampling 48000 Hz mono \xe2\x86\x92 16000 Hz mono s16le (" + kConverter + ")\n";
const std::string kFallback =
    "[orv-listen] converter failed mid-stream; falling back to decimation (logged once)\n";

TEST(Resampler, DirectPathAppliesTheSampleRuleWithoutAConverter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {1.0f,  -1.0f,           0.5f, -0.5f, nan,       2.0f,  -2.0f,
                                   0.0f,  -0.0f,           inf,  -inf,  -1.00004f, 1e-5f, -1e-5f,
                                   0.75f, 32767.0f / 32768};
    const std::vector<std::int16_t> expected = {32767,  -32767, 16383, -16383, 0,      32767,
                                                -32768, 0,      0,     32767,  -32768, -32768,
                                                0,      0,      24575, 32766};
    ConverterScript script;
    Resampler resampler(script.factory());
    CapturedFd err(2);
    ConvertResult result = resampler.convert(in, 16000);
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(result.kind, ConvertResult::Kind::ok);
    EXPECT_EQ(result.samples, expected);
    EXPECT_TRUE(script.madeFor.empty());
}

TEST(Resampler, StreamingPathBuildsOncePerRateAndAsksForAtMostItsShare) {
    ConverterScript script;
    Resampler resampler(script.factory());
    const std::vector<float> buffer(1024, 0.25f);
    CapturedFd err(2);
    ConvertResult first = resampler.convert(buffer, 48000);
    ConvertResult second = resampler.convert(buffer, 48000);
    resampler.convert(buffer, 16000);  // the direct path leaves the converter alone
    ConvertResult third = resampler.convert(buffer, 48000);
    resampler.convert(std::vector<float>(1000, 0.0f), 44100);
    EXPECT_EQ(err.finish(),
              kResampling48k +
                  "[orv-listen] resampling 44100 Hz mono \xe2\x86\x92 16000 Hz mono s16le (" +
                  kConverter + ")\n");
    EXPECT_EQ(script.madeFor, (std::vector<double>{48000, 44100}));
    // cap = 16000 * n / rate, truncated, plus 64.
    using Call = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(script.calls,
              (std::vector<Call>{{1024, 405}, {1024, 405}, {1024, 405}, {1000, 426}}));
    EXPECT_EQ(first.samples, std::vector<std::int16_t>(341, 7));
    EXPECT_EQ(second.samples, first.samples);
    EXPECT_EQ(third.samples, first.samples);
}

TEST(Resampler, WithoutAConverterDecimatesByTheRoundedRatioOrRefusesSlowRates) {
    struct Case {
        double rate;
        std::string rateText;
        int factor;
    };
    const Case cases[] = {
        {48000, "48000.0", 3}, {44100, "44100.0", 3}, {24000, "24000.0", 2},
        {22050, "22050.0", 1}, {40000, "40000.0", 3}, {44100.5, "44100.5", 3},
    };
    for (const Case& c : cases) {
        ConverterScript script;
        script.refuse = true;
        Resampler resampler(script.factory());
        std::vector<float> in(1024);
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = static_cast<float>(i % 7) * 0.1f - 0.3f;
        }
        CapturedFd err(2);
        ConvertResult first = resampler.convert(in, c.rate);
        ConvertResult second = resampler.convert(in, c.rate);
        const std::string line = "[orv-listen] no " + kConverter + " converter for " + c.rateText +
                                 " Hz \xe2\x86\x92 16000 Hz; decimating \xc3\x97" +
                                 std::to_string(c.factor) + "\n";
        // A failed build is tried again, and logged again, on every call.
        EXPECT_EQ(err.finish(), line + line) << c.rate;
        ASSERT_EQ(first.kind, ConvertResult::Kind::ok);
        std::vector<std::int16_t> expected;
        for (std::size_t g = 0; g + c.factor <= in.size(); g += c.factor) {
            float sum = 0;
            for (int i = 0; i < c.factor; ++i) {
                sum += in[g + i];
            }
            expected.push_back(sampleFromFloat(sum / static_cast<float>(c.factor)));
        }
        EXPECT_EQ(first.samples.size(), 1024u / c.factor) << c.rate;
        EXPECT_EQ(first.samples, expected) << c.rate;
        EXPECT_EQ(second.samples, expected) << c.rate;
    }

    ConverterScript script;
    script.refuse = true;
    Resampler resampler(script.factory());
    CapturedFd err(2);
    ConvertResult slow = resampler.convert(std::vector<float>(512, 0.5f), 8000);
    ConvertResult again = resampler.convert(std::vector<float>(512, 0.5f), 8000);
    const std::string line = "[orv-listen] no " + kConverter +
                             " converter for 8000.0 Hz \xe2\x86\x92 16000 Hz; decimating "
                             "\xc3\x97"
                             "1\n";
    EXPECT_EQ(err.finish(), line + line);
    EXPECT_EQ(slow.kind, ConvertResult::Kind::unsupportedRate);
    EXPECT_EQ(again.kind, ConvertResult::Kind::unsupportedRate);
    EXPECT_TRUE(slow.samples.empty());
}

TEST(Resampler, DecimationMeansAreExactAndDropTheIncompleteGroup) {
    const std::vector<float> in = {0.1f, 0.2f, 0.4f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 0.5f, 0.9f};
    const float first = (0.1f + 0.2f + 0.4f) / 3.0f;
    EXPECT_EQ(decimate(in, 3), (std::vector<std::int16_t>{sampleFromFloat(first), 32767, -16383}));
    EXPECT_EQ(decimate(in, 1).size(), in.size());
    EXPECT_TRUE(decimate(std::vector<float>{0.5f, 0.5f}, 3).empty());
}

TEST(Resampler, AFailingConverterIsLoggedOnceDecimatedAndRebuilt) {
    ConverterScript script;
    Resampler resampler(script.factory());
    const std::vector<float> buffer(1024, 0.5f);
    const std::vector<std::int16_t> decimated(341, 16383);
    script.outcomes.push_back(failure("boom"));
    CapturedFd err(2);
    ConvertResult failed = resampler.convert(buffer, 48000);
    std::string log = err.finish();
    EXPECT_EQ(log, kResampling48k + "[orv-listen] convert error: boom\n" + kFallback);
    EXPECT_EQ(failed.kind, ConvertResult::Kind::ok);
    EXPECT_EQ(failed.samples, decimated);

    // The next buffer builds a new converter and is converted by it.
    CapturedFd err2(2);
    ConvertResult recovered = resampler.convert(buffer, 48000);
    EXPECT_EQ(err2.finish(), kResampling48k);
    EXPECT_EQ(recovered.samples, std::vector<std::int16_t>(341, 7));
    EXPECT_EQ(script.madeFor.size(), 2u);

    // Later failures, with or without an error, are silent but still decimated.
    script.outcomes.push_back(failure("again"));
    script.outcomes.push_back(failure(std::nullopt));
    CapturedFd err3(2);
    ConvertResult later = resampler.convert(buffer, 48000);
    ConvertResult latest = resampler.convert(buffer, 48000);
    // The first of them discards the converter, so the second builds one more.
    EXPECT_EQ(err3.finish(), kResampling48k);
    EXPECT_EQ(later.samples, decimated);
    EXPECT_EQ(latest.samples, decimated);
}

TEST(Resampler, AFailureWithoutAnErrorWritesOnlyTheFallbackLine) {
    ConverterScript script;
    Resampler resampler(script.factory());
    script.outcomes.push_back(failure(std::nullopt));
    CapturedFd err(2);
    ConvertResult result = resampler.convert(std::vector<float>(9, -0.5f), 48000);
    EXPECT_EQ(err.finish(), kResampling48k + kFallback);
    EXPECT_EQ(result.samples, std::vector<std::int16_t>(3, -16383));
}

TEST(Resampler, AFailingConverterBelowTheOutputRateRefuses) {
    ConverterScript script;
    Resampler resampler(script.factory());
    script.outcomes.push_back(failure("boom"));
    CapturedFd err(2);
    ConvertResult result = resampler.convert(std::vector<float>(100, 0.5f), 8000);
    EXPECT_EQ(err.finish(),
              "[orv-listen] resampling 8000 Hz mono \xe2\x86\x92 16000 Hz mono s16le (" +
                  kConverter + ")\n[orv-listen] convert error: boom\n" + kFallback);
    EXPECT_EQ(result.kind, ConvertResult::Kind::unsupportedRate);
}

TEST(Resampler, AConverterCallThatProducesNothingIsASuccess) {
    ConverterScript script;
    Resampler resampler(script.factory());
    script.outcomes.push_back(ConversionResult{});
    CapturedFd err(2);
    ConvertResult result = resampler.convert(std::vector<float>(1024, 0.5f), 48000);
    EXPECT_EQ(err.finish(), kResampling48k);
    EXPECT_EQ(result.kind, ConvertResult::Kind::ok);
    EXPECT_TRUE(result.samples.empty());
}

TEST(Resampler, RatesWithoutAValidFormatGetNoConverter) {
    ConverterScript script;
    Resampler resampler(script.factory());
    CapturedFd err(2);
    ConvertResult zero = resampler.convert(std::vector<float>(4, 0.5f), 0);
    ConvertResult negative = resampler.convert(std::vector<float>(4, 0.5f), -48000);
    EXPECT_EQ(err.finish(), "[orv-listen] no " + kConverter +
                                " converter for 0.0 Hz \xe2\x86\x92 16000 Hz; decimating "
                                "\xc3\x97"
                                "1\n"
                                "[orv-listen] no " +
                                kConverter +
                                " converter for -48000.0 Hz \xe2\x86\x92 16000 Hz; "
                                "decimating \xc3\x97"
                                "1\n");
    EXPECT_TRUE(script.madeFor.empty());
    EXPECT_EQ(zero.kind, ConvertResult::Kind::unsupportedRate);
    EXPECT_EQ(negative.kind, ConvertResult::Kind::unsupportedRate);
}

}  // namespace
}  // namespace orv::listen
