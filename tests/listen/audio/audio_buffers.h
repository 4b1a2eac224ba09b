// Test support: audio sample buffer records over sample arrays that the record keeps.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "listen/capture/capture_service.h"

namespace orv::listen::testing {

// One buffer of the list: its channel count and samples; absent data is a null pointer.
struct BufferShape {
    std::uint32_t channels = 1;
    std::vector<float> samples;
    bool hasData = true;
};

inline AudioSampleBuffer floatBuffer(double rate, std::int64_t frames,
                                     std::vector<BufferShape> shapes) {
    auto storage = std::make_shared<std::vector<BufferShape>>(std::move(shapes));
    AudioSampleBuffer buffer;
    buffer.sampleRate = rate;
    buffer.frameCount = frames;
    buffer.channelsPerFrame = 0;
    for (const BufferShape& shape : *storage) {
        buffer.channelsPerFrame += shape.channels;
        buffer.buffers.push_back({shape.channels,
                                  static_cast<std::uint32_t>(shape.samples.size() * 4),
                                  shape.hasData ? shape.samples.data() : nullptr});
    }
    // The stream description counts at least one channel per buffer.
    buffer.channelsPerFrame = std::max<std::uint32_t>(buffer.channelsPerFrame,
                                                      static_cast<std::uint32_t>(storage->size()));
    buffer.storage = storage;
    return buffer;
}

// A mono buffer holding `samples`.
inline AudioSampleBuffer monoBuffer(double rate, std::vector<float> samples) {
    auto frames = static_cast<std::int64_t>(samples.size());
    return floatBuffer(rate, frames, {{1, std::move(samples)}});
}

}  // namespace orv::listen::testing
