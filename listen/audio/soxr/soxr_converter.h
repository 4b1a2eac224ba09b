// The streaming converter of the program, on libsoxr: float in, 16-bit out, without
// dither, with the library's own scaling and clipping at full scale.
#pragma once

#include <memory>

#include "listen/audio/streaming_converter.h"

namespace orv::listen {

// The filter of a libsoxr converter, as the library's quality spec reads it.
struct SoxrSettings {
    // A quality recipe of soxr_quality_spec: 4 is 20-bit (SOXR_HQ), 6 is 28-bit (SOXR_VHQ).
    unsigned long recipe = 4;
    // 0 minimum phase, 50 linear phase, in between intermediate.
    double phaseResponse = 50;
    // Edge of the preserved band as a fraction of the output Nyquist frequency.
    double passbandEnd = 0.913;
    // Start of the rejected band, same unit; aliasing above it is suppressed.
    double stopbandBegin = 1.0;
};

// The setting the program uses: chosen for 48 kHz capture by bench/audio_pipeline, so
// that a 9 kHz tone is rejected by more than 100 dB, the band up to 7 kHz stays within
// 0.1 dB and the delay stays short.
SoxrSettings programSoxrSettings();

class SoxrConverter final : public StreamingConverter {
  public:
    // Nothing when libsoxr cannot make a converter for the rates and the setting.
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
