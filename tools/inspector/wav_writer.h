// RIFF/WAVE encoding of 16-bit mono PCM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orv::inspect {

// A canonical 44-byte WAVE header (PCM, one channel, 16 bits) followed by the samples
// as little-endian 16-bit integers.
std::vector<std::uint8_t> encodeWav(std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace orv::inspect
