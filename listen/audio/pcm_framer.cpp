#include "listen/audio/pcm_framer.h"

#include <bit>
#include <cstring>

#include "listen/io/config.h"

namespace orv::listen {

namespace {

constexpr auto FRAME_SIZE = static_cast<std::size_t>(FRAME_BYTES);

}  // namespace

void PcmFramer::append(std::span<const std::int16_t> samples,
                       std::vector<std::vector<std::uint8_t>>& frames) {
    const std::size_t start = pending_.size();
    pending_.resize(start + samples.size() * 2);
    std::uint8_t* out = pending_.data() + start;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, samples.data(), samples.size() * 2);
    } else {
        for (std::int16_t sample : samples) {
            const auto bits = static_cast<std::uint16_t>(sample);
            *out++ = static_cast<std::uint8_t>(bits & 0xFF);
            *out++ = static_cast<std::uint8_t>(bits >> 8);
        }
    }
    std::size_t taken = 0;
    while (pending_.size() - taken >= FRAME_SIZE) {
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(taken);
        frames.emplace_back(first, first + static_cast<std::ptrdiff_t>(FRAME_SIZE));
        taken += FRAME_SIZE;
    }
    if (taken > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
}

std::vector<std::uint8_t> PcmFramer::takeRest() {
    std::vector<std::uint8_t> rest;
    rest.swap(pending_);
    return rest;
}

}  // namespace orv::listen
