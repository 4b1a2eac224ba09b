#include "listen/capture/pipewire/sample_ring.h"

#include <algorithm>
#include <bit>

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
    putAll(at, left, frames);
    putAll(at + frames, right, frames);
    head_.store(head + need, std::memory_order_release);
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
    getAll(at, block.samples.data(), block.samples.size());
    tail_.store(at + block.samples.size(), std::memory_order_release);
    return true;
}

bool SampleRing::popAppending(std::vector<float>& left, std::vector<float>& right,
                              std::uint32_t& frames, std::uint32_t& rate) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (head == tail) {
        return false;
    }
    frames = floatAsBits(get(tail));
    rate = floatAsBits(get(tail + 1));
    const std::uint64_t at = tail + HEADER_FLOATS;
    const std::size_t leftStart = left.size();
    const std::size_t rightStart = right.size();
    left.resize(leftStart + frames);
    right.resize(rightStart + frames);
    getAll(at, left.data() + leftStart, frames);
    getAll(at + frames, right.data() + rightStart, frames);
    tail_.store(at + 2 * static_cast<std::uint64_t>(frames), std::memory_order_release);
    return true;
}

void SampleRing::putAll(std::uint64_t at, const float* from, std::size_t count) {
    const std::size_t start = at & mask_;
    const std::size_t first = std::min(count, static_cast<std::size_t>(mask_ + 1 - start));
    if (from == nullptr) {
        std::fill_n(slots_.get() + start, first, 0.f);
        std::fill_n(slots_.get(), count - first, 0.f);
        return;
    }
    std::copy_n(from, first, slots_.get() + start);
    std::copy_n(from + first, count - first, slots_.get());
}

void SampleRing::getAll(std::uint64_t at, float* to, std::size_t count) const {
    const std::size_t start = at & mask_;
    const std::size_t first = std::min(count, static_cast<std::size_t>(mask_ + 1 - start));
    std::copy_n(slots_.get() + start, first, to);
    std::copy_n(slots_.get(), count - first, to + first);
}

std::uint64_t SampleRing::takeDropped() {
    return dropped_.exchange(0, std::memory_order_relaxed);
}

}  // namespace orv::listen::pipewire
