// Mono float samples at the capture rate to 16-bit mono samples at SAMPLE_RATE.
//
// Three paths: direct conversion when the source is already at SAMPLE_RATE; a streaming
// converter, made once per source rate and kept across buffers; and decimation by a
// whole factor when no converter can be made or the converter fails. A source slower
// than SAMPLE_RATE without a converter is refused. Used by one TapOutput, under its
// state lock, on the audio queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "listen/audio/streaming_converter.h"

namespace orv::listen {

struct ConvertResult {
    enum class Kind { ok, unsupportedRate };
    Kind kind = Kind::ok;
    // Converted samples for `ok` (possibly none): at SAMPLE_RATE, or on the decimation
    // path at the source rate divided by the factor.
    std::vector<std::int16_t> samples;
};

// The 16-bit sample of the direct and decimation paths: NaN gives 0; otherwise
// x * 32767 as a float, clamped to [-32768, 32767], truncated toward zero.
std::int16_t sampleFromFloat(float x);

// Decimation by `factor` (at least 1): the float mean of each complete group of
// `factor` samples, by the sample rule. The incomplete last group is dropped.
std::vector<std::int16_t> decimate(std::span<const float> samples, std::int64_t factor);

class Resampler {
  public:
    // Converters from defaultConverterFactory().
    Resampler();
    explicit Resampler(ConverterFactory factory);

    // Converts one buffer's samples reported at `srcRate` Hz. Diagnostics go to log:
    // "resampling <rate> Hz mono → 16000 Hz mono s16le (<converter>)" for each converter
    // made, "no <converter> converter for <rate> Hz → 16000 Hz; decimating ×<n>"
    // when none can be made, and on the first converter failure "convert error: <text>"
    // (when it gave one) and "converter failed mid-stream; falling back to decimation
    // (logged once)". <converter> is defaultConverterName().
    ConvertResult convert(std::span<const float> samples, double srcRate);

  private:
    void build(double srcRate);
    std::optional<std::vector<std::int16_t>> run(std::span<const float> samples);

    ConverterFactory factory_;
    std::unique_ptr<StreamingConverter> converter_;
    // The source rate that converter_ and fallbackRatio_ were made for; absent when no
    // valid format could be made for the rate (not a positive finite rate).
    std::optional<double> srcRate_;
    std::int64_t fallbackRatio_ = 0;
    bool loggedConverterFailure_ = false;
};

}  // namespace orv::listen
