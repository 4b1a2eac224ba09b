#include "listen/audio/mono_mix.h"

#include <algorithm>

namespace orv::listen {
namespace {

// out = (0 + a + b) * k. Four at a time, so that the compiler can use vector
// instructions; the channels of one buffer never overlap the result.
void mixTwo(const float* __restrict a, const float* __restrict b, float* __restrict out,
            std::size_t n, float k) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        out[i] = ((0.0f + a[i]) + b[i]) * k;
        out[i + 1] = ((0.0f + a[i + 1]) + b[i + 1]) * k;
        out[i + 2] = ((0.0f + a[i + 2]) + b[i + 2]) * k;
        out[i + 3] = ((0.0f + a[i + 3]) + b[i + 3]) * k;
    }
    for (; i < n; ++i) {
        out[i] = ((0.0f + a[i]) + b[i]) * k;
    }
}

}  // namespace

void mixInterleaved(std::span<const float> frames, std::uint32_t channels, std::span<float> out) {
    const std::uint32_t k = channels;
    const std::size_t m = std::min(frames.size() / k, out.size());
    const float divisor = static_cast<float>(k);
    const float* frame = frames.data();
    for (std::size_t i = 0; i < m; ++i, frame += k) {
        float sum = frame[0];
        for (std::uint32_t c = 1; c < k; ++c) {
            sum += frame[c];
        }
        out[i] = sum / divisor;
    }
}

void mixPlanar(const std::vector<std::span<const float>>& channels, std::span<float> out) {
    const std::size_t n = out.size();
    if (channels.empty()) {
        return;
    }
    const bool allComplete = std::all_of(channels.begin(), channels.end(),
                                         [n](std::span<const float> c) { return c.size() >= n; });
    const float k = 1.0f / static_cast<float>(channels.size());
    float* result = out.data();
    // The common shapes in one pass.
    if (allComplete && channels.size() == 1) {
        const float* a = channels[0].data();
        for (std::size_t i = 0; i < n; ++i) {
            result[i] = 0.0f + a[i];
        }
        return;
    }
    if (allComplete && channels.size() == 2) {
        mixTwo(channels[0].data(), channels[1].data(), result, n, k);
        return;
    }
    for (std::span<const float> channel : channels) {
        const std::size_t m = std::min(channel.size(), n);
        for (std::size_t i = 0; i < m; ++i) {
            result[i] += channel[i];
        }
    }
    if (channels.size() >= 2) {
        for (std::size_t i = 0; i < n; ++i) {
            result[i] *= k;
        }
    }
}

}  // namespace orv::listen
