#include "tools/inspector/wav_writer.h"

#include <string_view>

namespace orv::inspect {

namespace {

void put(std::vector<std::uint8_t>& out, std::string_view tag) {
    for (char c : tag) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
}

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

std::vector<std::uint8_t> encodeWav(std::span<const std::int16_t> samples, std::uint32_t rate) {
    constexpr std::uint32_t channels = 1;
    constexpr std::uint32_t bitsPerSample = 16;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    put(out, "RIFF");
    putLe(out, 36 + dataBytes, 4);
    put(out, "WAVE");
    put(out, "fmt ");
    putLe(out, 16, 4);  // size of the format chunk
    putLe(out, 1, 2);   // integer PCM
    putLe(out, channels, 2);
    putLe(out, rate, 4);
    putLe(out, rate * channels * bitsPerSample / 8, 4);  // bytes per second
    putLe(out, channels * bitsPerSample / 8, 2);         // bytes per sample frame
    putLe(out, bitsPerSample, 2);
    put(out, "data");
    putLe(out, dataBytes, 4);
    for (std::int16_t s : samples) {
        putLe(out, static_cast<std::uint16_t>(s), 2);
    }
    return out;
}

}  // namespace orv::inspect
