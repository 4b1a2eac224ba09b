// A streaming sample-rate converter: mono 32-bit float at a source rate in, mono 16-bit
// signed at a target rate out. The Resampler owns one per source rate and feeds it every
// buffer of a stream, so its filter state carries the signal across buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::listen {

// The outcome of one call: the samples produced (possibly none), or a failure, which
// carries the converter's description of its error when it reported one.
struct ConversionResult {
    std::vector<std::int16_t> samples;
    bool failed = false;
    std::optional<std::string> errorDescription;
};

class StreamingConverter {
  public:
    virtual ~StreamingConverter() = default;

    // Hands `input` to the converter once and collects at most `capacity` output
    // samples. Output that does not fit stays with the converter for a later call. The
    // float-to-16-bit conversion (scaling, rounding, clipping) is the converter's own.
    virtual ConversionResult process(std::span<const float> input, std::size_t capacity) = 0;
};

// Makes a converter from `sourceRate` to `targetRate` Hz, or nothing when none can be
// made for these rates.
using ConverterFactory =
    std::function<std::unique_ptr<StreamingConverter>(double sourceRate, double targetRate)>;

// The converter the program uses (libsoxr, listen/audio/soxr/).
ConverterFactory defaultConverterFactory();

// That converter's name, as the diagnostics give it.
const char* defaultConverterName();

}  // namespace orv::listen
