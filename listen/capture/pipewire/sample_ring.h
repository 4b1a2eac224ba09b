// A single-producer, single-consumer ring of stereo sample blocks, lock-free, for
// handing audio out of PipeWire's real-time thread: the producer never blocks, never
// allocates and makes no system call; a block that does not fit is dropped and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orv::listen::pipewire {

class SampleRing {
  public:
    // Room for `capacityFloats` floats (rounded up to a power of two), headers included.
    explicit SampleRing(std::size_t capacityFloats);

    // Producer. Stores one block of `frames` frames at `rate` Hz; a missing channel is
    // stored as silence. False (and the block counted as dropped) when it does not fit.
    bool push(std::uint32_t frames, std::uint32_t rate, const float* left, const float* right);

    struct Block {
        std::uint32_t frames = 0;
        std::uint32_t rate = 0;
        std::vector<float> samples;  // left channel, then right channel
    };
    // Consumer. The oldest block, or false when the ring is empty.
    bool pop(Block& block);

    // Consumer. Blocks dropped since the last call.
    std::uint64_t takeDropped();

  private:
    static constexpr std::size_t HEADER_FLOATS = 2;
    void put(std::uint64_t at, float value) { slots_[at & mask_] = value; }
    float get(std::uint64_t at) const { return slots_[at & mask_]; }

    std::unique_ptr<float[]> slots_;
    std::uint64_t mask_ = 0;
    std::atomic<std::uint64_t> head_{0};  // written by the producer
    std::atomic<std::uint64_t> tail_{0};  // written by the consumer
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace orv::listen::pipewire
