#include "listen/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "listen/audio/rate_text.h"
#include "listen/io/config.h"
#include "listen/io/output.h"

namespace orv::listen {

std::int16_t sampleFromFloat(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    float y = x * 32767.0f;
    if (y >= 32767.0f) {
        return 32767;
    }
    if (y < -32768.0f) {
        y = -32768.0f;
    }
    return static_cast<std::int16_t>(y);
}

std::vector<std::int16_t> decimate(std::span<const float> samples, std::int64_t factor) {
    const auto n = static_cast<std::size_t>(factor);
    const std::size_t groups = samples.size() / n;
    const float divisor = static_cast<float>(factor);
    std::vector<std::int16_t> means(groups);
    const float* group = samples.data();
    for (std::size_t g = 0; g < groups; ++g, group += n) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            sum += group[i];
        }
        means[g] = sampleFromFloat(sum / divisor);
    }
    return means;
}

namespace {

constexpr double TARGET_RATE = static_cast<double>(SAMPLE_RATE);

// srcRate / SAMPLE_RATE rounded half away from zero, at least 1.
std::int64_t decimationFactor(double srcRate) {
    const double ratio = std::round(srcRate / TARGET_RATE);
    if (!(ratio >= 1.0)) {
        return 1;
    }
    if (ratio >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(ratio);
}

}  // namespace

Resampler::Resampler() : Resampler(defaultConverterFactory()) {}

Resampler::Resampler(ConverterFactory factory) : factory_(std::move(factory)) {}

ConvertResult Resampler::convert(std::span<const float> samples, double srcRate) {
    ConvertResult result;
    if (srcRate == TARGET_RATE) {
        result.samples.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            result.samples[i] = sampleFromFloat(samples[i]);
        }
        return result;
    }
    if (!converter_ || !srcRate_ || *srcRate_ != srcRate) {
        build(srcRate);
    }
    if (converter_ && srcRate_) {
        if (auto converted = run(samples)) {
            result.samples = std::move(*converted);
            return result;
        }
        if (!loggedConverterFailure_) {
            loggedConverterFailure_ = true;
            log("converter failed mid-stream; falling back to decimation (logged once)");
        }
        // The next call builds a new converter; the rate and the factor stay.
        converter_.reset();
    }
    if (srcRate < TARGET_RATE) {
        result.kind = ConvertResult::Kind::unsupportedRate;
        return result;
    }
    result.samples = decimate(samples, fallbackRatio_);
    return result;
}

void Resampler::build(double srcRate) {
    // A mono float format exists only for a positive, finite rate.
    srcRate_.reset();
    if (std::isfinite(srcRate) && srcRate > 0) {
        srcRate_ = srcRate;
    }
    fallbackRatio_ = decimationFactor(srcRate);
    std::unique_ptr<StreamingConverter> made;
    if (srcRate_ && factory_) {
        made = factory_(srcRate, TARGET_RATE);
    }
    if (made) {
        converter_ = std::move(made);
        log("resampling " + std::to_string(truncatedRate(srcRate)) + " Hz mono → " +
            std::to_string(SAMPLE_RATE) + " Hz mono s16le (" + defaultConverterName() + ")");
        return;
    }
    converter_.reset();
    log(std::string("no ") + defaultConverterName() + " converter for " + decimalRate(srcRate) +
        " Hz → " + std::to_string(SAMPLE_RATE) + " Hz; decimating ×" +
        std::to_string(fallbackRatio_));
}

std::optional<std::vector<std::int16_t>> Resampler::run(std::span<const float> samples) {
    // Room for this buffer's share of output plus some slack; output beyond it stays
    // with the converter for the next buffer.
    const double expected = TARGET_RATE * static_cast<double>(samples.size()) / *srcRate_;
    // Bounded so that a converter for an extreme ratio cannot ask for unbounded room.
    constexpr double MOST_ROOM = 1 << 30;
    const std::size_t capacity = static_cast<std::size_t>(std::min(expected, MOST_ROOM)) + 64;
    ConversionResult outcome = converter_->process(samples, capacity);
    if (!outcome.failed) {
        return std::move(outcome.samples);
    }
    if (outcome.errorDescription && !loggedConverterFailure_) {
        log("convert error: " + *outcome.errorDescription);
    }
    return std::nullopt;
}

}  // namespace orv::listen
