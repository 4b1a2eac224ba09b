// One inspection of a stream: read it piece by piece (framing, protocol rules, content)
// and then analyse what it carried.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tools/inspector/level_analysis.h"
#include "tools/inspector/stream_content.h"
#include "tools/inspector/stream_parser.h"
#include "tools/inspector/stream_validator.h"

namespace orv::inspect {

// Reads a stream as it arrives. After the first fault it reads nothing more; the content
// holds every record before the fault.
class StreamReader {
  public:
    // False once the stream is malformed.
    bool feed(std::span<const std::uint8_t> bytes);
    // The end of the stream; gives the first fault, if any.
    std::optional<StreamError> finish();

    const StreamContent& content() const { return content_; }
    StreamContent takeContent() { return std::move(content_); }

  private:
    bool take(std::vector<Record>& records);

    StreamParser parser_;
    StreamValidator validator_;
    StreamContent content_;
    std::optional<StreamError> error_;
};

struct SegmentLevel {
    SpeechSegment segment;
    Level level;
};

struct Inspection {
    StreamContent content;
    std::optional<StreamError> error;
    std::vector<SegmentLevel> segments;  // the stream's own segments
    ThresholdSuggestion suggestion;
    std::size_t windows = 0;
    float currentThreshold = DEFAULT_RMS_THRESHOLD;
    std::vector<SpeechSegment> gateAtCurrent;    // what the gate marks at currentThreshold
    std::vector<SpeechSegment> gateAtSuggested;  // and at the suggestion, when there is one
};

Inspection analyse(StreamContent content, std::optional<StreamError> error, float currentThreshold);

// The whole stream at once, for tests and for callers that hold it in memory.
Inspection inspectBytes(std::span<const std::uint8_t> bytes, float currentThreshold);

}  // namespace orv::inspect
