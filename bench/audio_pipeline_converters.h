// The converters the benchmark compares, behind one small interface: mono float at
// 48 kHz in, 16 kHz out. Only the benchmark links the peers (libsamplerate, speexdsp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "listen/audio/soxr/soxr_converter.h"

namespace orv::bench {

class BenchConverter {
  public:
    virtual ~BenchConverter() = default;
    // Converts one buffer, continuing the stream, into `out` (room for `room` samples);
    // gives the number of samples written. Output is float in [-1, 1).
    virtual std::size_t convert(const float* in, std::size_t n, float* out, std::size_t room) = 0;
};

struct ConverterChoice {
    std::string name;
    std::function<std::unique_ptr<BenchConverter>()> make;
};

// libsoxr with a setting, float output: the same filter as the program's 16-bit output.
ConverterChoice soxrFloat(std::string name, listen::SoxrSettings settings);
// libsamplerate's sinc converters: SRC_SINC_BEST_QUALITY (0), SRC_SINC_MEDIUM_QUALITY (1).
ConverterChoice libsamplerate(std::string name, int converterType);
// The speexdsp resampler at a quality of 0 to 10.
ConverterChoice speex(std::string name, int quality);

// Bare libsoxr as the program drives it: float in, 16-bit out without dither, one call
// per buffer with room for the buffer's share plus 64.
class BareSoxr {
  public:
    explicit BareSoxr(const listen::SoxrSettings& settings);
    ~BareSoxr();
    std::size_t convert(const float* in, std::size_t n);

  private:
    void* soxr_;
    std::vector<std::int16_t> out_;
};

}  // namespace orv::bench
