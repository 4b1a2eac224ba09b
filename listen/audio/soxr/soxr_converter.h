// The streaming converter of the program, on libsoxr: float in, 16-bit out, without
// dither, with the library's own scaling and clipping at full scale.
#pragma once

#include <memory>

#include "listen/audio/streaming_converter.h"

namespace orv::listen {

// The filter of a libsoxr converter, in the library's own terms.
struct SoxrSettings {
    // The library's quality recipe: 4 is 20-bit (SOXR_HQ), 6 is 28-bit (SOXR_VHQ).
    unsigned long recipe = 4;
    // 0 minimum phase, 50 linear phase, in between intermediate.
    double phaseResponse = 50;
    // Edge of the preserved band as a fraction of the output Nyquist frequency.
    double passbandEnd = 0.913;
    // Start of the rejected band, same unit; aliasing above it is suppressed.
    double stopbandBegin = 1.0;
    // Largest transform the library may filter with, as a power of two (0: the library's
    // default, 17). Smaller transforms mean shorter blocks, so less audio waits inside
    // the converter, at some cost in speed.
    unsigned log2LargeDftSize = 0;
};

// The setting the program uses, measured by bench/audio_pipeline at 48 kHz: 20-bit
// precision, the band kept flat to 7 kHz (0.875) and rejected from 9 kHz (1.125), so
// that only the 8-9 kHz band aliases, onto the 7-8 kHz band above what is kept;
// transforms of at most 2^8 points keep the audio waiting inside short. Minimum phase:
// at this transform size it costs the same as linear phase and holds the audio for
// less (3.4 ms mean, 6.7 ms worst, against 5.3 / 8.5 ms) at 139 dB rejection of 9 kHz,
// and every millisecond held is one more before "speechStart". Speech recognition does
// not need linear phase; the phase of the kept band turns, its level stays flat (1 kHz
// and 7 kHz within 0.001 dB).
SoxrSettings programSoxrSettings();

class SoxrConverter final : public StreamingConverter {
  public:
    // Nothing when libsoxr cannot make a converter for the rates and the setting, and for
    // rates whose ratio lies outside 1/64 to 64 (a 250 Hz to 1.024 MHz source for 16 kHz).
    static std::unique_ptr<SoxrConverter> make(double sourceRate, double targetRate,
                                               const SoxrSettings& settings);
    ~SoxrConverter() override;

    ConversionResult process(std::span<const float> input, std::size_t capacity) override;

    // The converter's current delay, in output samples.
    double delay() const;

  private:
    struct State;
    explicit SoxrConverter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orv::listen
