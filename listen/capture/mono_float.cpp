#include "listen/capture/mono_float.h"

#include <algorithm>
#include <string>

#include "listen/io/output.h"

namespace orv::listen {

namespace {

bool isFloat32LinearPcm(const AudioSampleBuffer& buffer) {
    // Only the float flag is looked at: interleaving is read from the buffer list's shape.
    return buffer.formatID == AUDIO_FORMAT_LINEAR_PCM && buffer.bitsPerChannel == 32 &&
           (buffer.formatFlags & AUDIO_FORMAT_FLAG_IS_FLOAT) != 0;
}

// One buffer of k >= 2 channels: each frame's sum over its channels, in channel order,
// divided by k.
bool mixInterleaved(const AudioBufferData& source, std::vector<float>& result) {
    if (source.data == nullptr) {
        return false;
    }
    const std::uint32_t k = source.numberChannels;
    const std::size_t available = (source.dataByteSize / 4u) / k;
    const std::size_t m = std::min(available, result.size());
    const float divisor = static_cast<float>(k);
    const float* frame = source.data;
    for (std::size_t i = 0; i < m; ++i, frame += k) {
        float sum = frame[0];
        for (std::uint32_t c = 1; c < k; ++c) {
            sum += frame[c];
        }
        result[i] = sum / divisor;
    }
    return true;
}

// out = (0 + a + b) * k. Four at a time, so that the compiler can use vector
// instructions; the buffers of one sample buffer never overlap the result.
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

// One buffer per channel, whatever each buffer's own channel count says; buffers without
// data are left out. With two or more used, the sum is scaled by the reciprocal of their
// number. Each entry is the sum 0 + a + b + ... in buffer order, then scaled, exactly as
// adding buffer after buffer would give; the common shapes are done in one pass.
void mixPlanar(const std::vector<AudioBufferData>& sources, std::vector<float>& result) {
    const std::size_t n = result.size();
    std::vector<const float*> used;
    bool allComplete = true;
    for (const AudioBufferData& source : sources) {
        if (source.data != nullptr) {
            used.push_back(source.data);
            allComplete = allComplete && source.dataByteSize / 4u >= n;
        }
    }
    if (used.empty()) {
        return;
    }
    const float k = 1.0f / static_cast<float>(used.size());
    float* out = result.data();
    if (allComplete && used.size() == 1) {
        const float* a = used[0];
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = 0.0f + a[i];
        }
        return;
    }
    if (allComplete && used.size() == 2) {
        mixTwo(used[0], used[1], out, n, k);
        return;
    }
    for (const AudioBufferData& source : sources) {
        if (source.data == nullptr) {
            continue;
        }
        const std::size_t m = std::min<std::size_t>(source.dataByteSize / 4u, n);
        for (std::size_t i = 0; i < m; ++i) {
            out[i] += source.data[i];
        }
    }
    if (used.size() >= 2) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] *= k;
        }
    }
}

}  // namespace

std::optional<MonoSamples> monoFloat(const AudioSampleBuffer& buffer) {
    if (!buffer.hasFormatDescription || !buffer.hasStreamDescription) {
        return std::nullopt;
    }
    const std::int64_t n = buffer.frameCount;
    // Before the format test: an empty buffer of any format is dropped silently.
    if (buffer.channelsPerFrame == 0 || n <= 0) {
        return std::nullopt;
    }
    if (!isFloat32LinearPcm(buffer)) {
        log("unexpected audio format: id=" + std::to_string(buffer.formatID) + " flags=" +
            std::to_string(buffer.formatFlags) + " bits=" + std::to_string(buffer.bitsPerChannel));
        return std::nullopt;
    }
    if (buffer.bufferListStatus != 0 || !buffer.hasBlockBuffer) {
        log("reading the buffer's audio buffer list failed: " +
            std::to_string(buffer.bufferListStatus));
        return std::nullopt;
    }

    MonoSamples mono;
    mono.rate = buffer.sampleRate;
    mono.samples.resize(static_cast<std::size_t>(n));  // zeros
    if (buffer.buffers.size() == 1 && buffer.buffers[0].numberChannels >= 2) {
        if (!mixInterleaved(buffer.buffers[0], mono.samples)) {
            return std::nullopt;
        }
    } else {
        mixPlanar(buffer.buffers, mono.samples);
    }
    return mono;
}

}  // namespace orv::listen
