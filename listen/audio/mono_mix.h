// Mixing captured channels down to mono, on plain float arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::listen {

// Interleaved frames of `channels` (2 or more) samples each: out[i] is frame i's sum over
// its channels, in channel order, divided by the channel count, for as many frames as
// both `frames` and `out` hold; the rest of `out` is left as it is.
void mixInterleaved(std::span<const float> frames, std::uint32_t channels, std::span<float> out);

// One array per channel, in channel order: out[i] = (0 + a[i] + b[i] + ...) and, with two
// or more channels, times the float reciprocal of their number, exactly as adding channel
// after channel would give. A channel shorter than `out` adds nothing past its end.
// `out` starts as zeros.
void mixPlanar(const std::vector<std::span<const float>>& channels, std::span<float> out);

}  // namespace orv::listen
