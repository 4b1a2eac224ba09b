// What a stream carried, gathered from its validated records: the PCM of all captures
// end to end, every reply and event with where it arrived, and the speech segments the
// events mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/inspector/stream_parser.h"

namespace orv::inspect {

inline constexpr std::int64_t STREAM_SAMPLE_RATE = 16000;

// Milliseconds of audio in `samples` samples at STREAM_SAMPLE_RATE, truncated.
constexpr std::int64_t samplesToMs(std::int64_t samples) {
    return samples * 1000 / STREAM_SAMPLE_RATE;
}
constexpr std::int64_t msToSamples(std::int64_t ms) {
    return ms * STREAM_SAMPLE_RATE / 1000;
}

// One speech segment, in milliseconds of its capture's clock.
struct SpeechSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::size_t capture = 0;
    bool closed = true;  // false: the stream ended before its "speechEnd"
    bool operator==(const SpeechSegment&) const = default;
};

struct Message {
    std::uint64_t offset = 0;
    std::size_t capture = 0;
    std::int64_t audioMs = 0;  // audio of this capture that arrived before the message
    Json object;
};

struct Capture {
    std::int64_t firstSample = 0;  // index into StreamContent::samples
    std::int64_t sampleCount = 0;
    std::optional<std::string> stoppedWith;  // the "streamStopped" error code
};

struct StreamContent {
    std::vector<std::int16_t> samples;  // every capture's PCM, in stream order
    std::vector<Capture> captures{Capture{}};
    std::vector<Message> messages;
    std::vector<SpeechSegment> segments;
    std::size_t fullFrames = 0;
    std::size_t shortFrames = 0;
    std::size_t replies = 0;
    std::size_t events = 0;
    std::uint64_t bytes = 0;  // bytes of the stream that were read

    // Takes one record that the validator accepted.
    void add(const Record& record);
    // Closes a segment that the stream left open at the end of its capture's audio.
    void finish();

    // Position of segment or capture time `ms` of capture `capture` in `samples`.
    std::int64_t sampleIndex(std::size_t capture, std::int64_t ms) const;
};

}  // namespace orv::inspect
