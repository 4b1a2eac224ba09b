// The benchmark's input: speech-like bursts and silence, 48 kHz stereo planar float.
#pragma once

#include <cstddef>
#include <vector>

namespace orv::bench {

inline constexpr double kInputRate = 48000;
inline constexpr std::size_t kBufferFrames = 1024;

struct PlanarAudio {
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> mono;  // (left + right) / 2, for the bare converters
};

// `buffers` buffers of kBufferFrames frames: voiced bursts of 0.3 to 2 s (a harmonic
// series on a wandering pitch with a syllable-rate envelope and some breath noise)
// separated by 0.2 to 1.2 s of near silence. Deterministic.
PlanarAudio speechLikeAudio(std::size_t buffers);

// `seconds` of a sine of `frequency` Hz and amplitude `amplitude` at `rate`.
std::vector<float> tone(double frequency, double amplitude, double seconds, double rate);

}  // namespace orv::bench
