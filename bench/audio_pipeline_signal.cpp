#include "bench/audio_pipeline_signal.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace orv::bench {

namespace {

// A small deterministic generator; the figures must not depend on the library's.
class Random {
  public:
    double uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    double between(double low, double high) { return low + (high - low) * uniform(); }

  private:
    std::uint64_t state_ = 0x5eed;
};

}  // namespace

PlanarAudio speechLikeAudio(std::size_t buffers) {
    const std::size_t frames = buffers * kBufferFrames;
    PlanarAudio audio;
    audio.left.resize(frames);
    audio.right.resize(frames);
    audio.mono.resize(frames);
    Random random;
    std::size_t at = 0;
    bool voiced = false;
    constexpr double twoPi = 2 * std::numbers::pi;
    while (at < frames) {
        const double seconds = voiced ? random.between(0.3, 2.0) : random.between(0.2, 1.2);
        const std::size_t end =
            std::min(frames, at + static_cast<std::size_t>(seconds * kInputRate));
        const double pitch = random.between(110, 240);
        const double loudness = random.between(0.05, 0.4);
        double phase = 0;
        for (std::size_t i = at; i < end; ++i) {
            const double t = static_cast<double>(i - at) / kInputRate;
            double left = 1e-4 * (random.uniform() - 0.5);  // the floor of a quiet room
            if (voiced) {
                const double f0 = pitch * (1 + 0.08 * std::sin(twoPi * 0.7 * t));
                phase += twoPi * f0 / kInputRate;
                double voice = 0;
                for (int h = 1; h <= 12; ++h) {
                    voice += std::sin(h * phase) / h;
                }
                const double syllables = 0.5 - 0.5 * std::cos(twoPi * 4 * t);
                left += loudness * syllables * (0.6 * voice + 0.1 * (random.uniform() - 0.5));
            }
            const double right = 0.8 * left + 2e-4 * (random.uniform() - 0.5);
            audio.left[i] = static_cast<float>(left);
            audio.right[i] = static_cast<float>(right);
            audio.mono[i] = (audio.left[i] + audio.right[i]) * 0.5f;
        }
        at = end;
        voiced = !voiced;
    }
    return audio;
}

std::vector<float> tone(double frequency, double amplitude, double seconds, double rate) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

}  // namespace orv::bench
