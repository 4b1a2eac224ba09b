// Cuts converted samples into PCM frames of FRAME_BYTES bytes of 16-bit little-endian
// samples. Never pads, never drops.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orv::listen {

class PcmFramer {
  public:
    // Appends `samples` and moves every full frame to the end of `frames`.
    void append(std::span<const std::int16_t> samples,
                std::vector<std::vector<std::uint8_t>>& frames);

    // Takes the bytes not yet framed (fewer than FRAME_BYTES), leaving none.
    std::vector<std::uint8_t> takeRest();

    std::size_t pendingBytes() const { return pending_.size(); }

  private:
    std::vector<std::uint8_t> pending_;
};

}  // namespace orv::listen
