// Building blocks for streams as orv-listen writes them.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::inspect::testing {

inline std::string line(const std::string& json) {
    return json + "\n";
}

// "AUD <n>\n" and the bytes of `payload`.
inline std::string frame(const std::string& payload) {
    return "AUD " + std::to_string(payload.size()) + "\n" + payload;
}

// A payload of `bytes` bytes counting up from `seed`, so that frames differ.
inline std::string payload(std::size_t bytes, unsigned seed = 1) {
    std::string p(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<char>((seed * 31 + i * 7) & 0xff);
    }
    return p;
}

inline std::string pcmBytes(std::span<const std::int16_t> samples) {
    std::string bytes;
    for (std::int16_t s : samples) {
        auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// The samples cut into frames of 8000 bytes, the last one shorter.
inline std::string frames(std::span<const std::int16_t> samples) {
    std::string bytes = pcmBytes(samples);
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 8000) {
        out += frame(bytes.substr(at, 8000));
    }
    return out;
}

inline std::span<const std::uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Audio at 16 kHz made of stretches: a tone of `toneAmplitude` (scaled to 1) where
// `speech` says so, noise of `noiseAmplitude` elsewhere, each stretch `ms` long.
struct Stretch {
    bool speech;
    int ms;
};
inline std::vector<std::int16_t> synthesise(const std::vector<Stretch>& stretches,
                                            double toneAmplitude, double noiseAmplitude) {
    std::vector<std::int16_t> samples;
    std::uint32_t noise = 12345;
    for (const Stretch& s : stretches) {
        for (int i = 0; i < s.ms * 16; ++i) {
            double x;
            if (s.speech) {
                x = toneAmplitude * std::sin(2 * M_PI * 220.0 * samples.size() / 16000.0);
            } else {
                noise = noise * 1664525u + 1013904223u;
                x = noiseAmplitude * ((noise >> 8) / double(1 << 24) * 2 - 1);
            }
            samples.push_back(static_cast<std::int16_t>(std::lround(x * 32767)));
        }
    }
    return samples;
}

}  // namespace orv::inspect::testing
