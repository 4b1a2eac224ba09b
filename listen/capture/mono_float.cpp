#include "listen/capture/mono_float.h"

#include <span>
#include <string>
#include <vector>

#include "listen/audio/mono_mix.h"
#include "listen/io/output.h"

namespace orv::listen {

namespace {

bool isFloat32LinearPcm(const AudioSampleBuffer& buffer) {
    // Only the float flag is looked at: interleaving is read from the buffer list's shape.
    return buffer.formatID == AUDIO_FORMAT_LINEAR_PCM && buffer.bitsPerChannel == 32 &&
           (buffer.formatFlags & AUDIO_FORMAT_FLAG_IS_FLOAT) != 0;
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
        const AudioBufferData& source = buffer.buffers[0];
        if (source.data == nullptr) {
            return std::nullopt;
        }
        mixInterleaved({source.data, source.dataByteSize / 4u}, source.numberChannels,
                       mono.samples);
    } else {
        // Each buffer with data is one channel, whatever its own channel count says.
        std::vector<std::span<const float>> channels;
        for (const AudioBufferData& source : buffer.buffers) {
            if (source.data != nullptr) {
                channels.emplace_back(source.data, source.dataByteSize / 4u);
            }
        }
        mixPlanar(channels, mono.samples);
    }
    return mono;
}

}  // namespace orv::listen
