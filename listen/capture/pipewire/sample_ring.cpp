#include "listen/capture/pipewire/sample_ring.h"

#include <bit>
#include <cstring>

namespace orv::listen::pipewire {
namespace {

float bitsAsFloat(std::uint32_t value) {
    return std::bit_cast<float>(value);
}

std::uint32_t floatAsBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

}  // namespace

SampleRing::SampleRing(std::size_t capacityFloats) {
    std::size_t capacity = std::bit_ceil(capacityFloats < 16 ? std::size_t{16} : capacityFloats);
    slots_ = std::make_unique<float[]>(capacity);
    mask_ = capacity - 1;
}

bool SampleRing::push(std::uint32_t frames, std::uint32_t rate, const float* left,
                      const float* right) {
    const std::uint64_t need = HEADER_FLOATS + 2 * static_cast<std::uint64_t>(frames);
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    if (need > mask_ + 1 - (head - tail)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::uint64_t at = head;
    put(at++, bitsAsFloat(frames));
    put(at++, bitsAsFloat(rate));
    for (const float* channel : {left, right}) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            put(at++, channel != nullptr ? channel[i] : 0.f);
        }
    }
    head_.store(at, std::memory_order_release);
    return true;
}

bool SampleRing::pop(Block& block) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (head == tail) {
        return false;
    }
    std::uint64_t at = tail;
    block.frames = floatAsBits(get(at++));
    block.rate = floatAsBits(get(at++));
    block.samples.resize(2 * static_cast<std::size_t>(block.frames));
    for (float& sample : block.samples) {
        sample = get(at++);
    }
    tail_.store(at, std::memory_order_release);
    return true;
}

std::uint64_t SampleRing::takeDropped() {
    return dropped_.exchange(0, std::memory_order_relaxed);
}

}  // namespace orv::listen::pipewire
