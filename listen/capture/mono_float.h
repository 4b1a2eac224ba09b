// Sample extraction: one captured audio buffer to mono 32-bit float samples (the mixing
// itself is listen/audio/mono_mix.h).
#pragma once

#include <optional>
#include <vector>

#include "listen/capture/capture_service.h"

namespace orv::listen {

struct MonoSamples {
    std::vector<float> samples;  // exactly the buffer's frame count
    double rate = 0;             // the stream description's rate, unchanged
};

// Mixes the channels of a 32-bit float linear PCM buffer down to mono, or gives nothing
// for a buffer that cannot be used. One buffer holding two or more channels is
// interleaved: each frame's channels are summed in order and divided by the channel
// count. Otherwise each buffer with data is one channel: the buffers are summed and,
// when two or more were used, multiplied by the float reciprocal of their number.
// Buffers shorter than the frame count leave zeros at the end.
//
// An empty buffer (no channels or no frames) gives nothing silently; another format
// logs "unexpected audio format: id=<id> flags=<flags> bits=<bits>"; a buffer list that
// could not be obtained logs "reading the buffer's audio buffer list failed: <status>".
// Keeps no state and takes no lock.
std::optional<MonoSamples> monoFloat(const AudioSampleBuffer& buffer);

}  // namespace orv::listen
