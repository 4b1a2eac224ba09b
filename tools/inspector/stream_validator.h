// The protocol rules that a well-framed stream of orv-listen must also follow, checked
// record by record:
//   - every JSON line is a reply ("ok" a boolean, "error" a string when "ok" is false)
//     or an event ("evt" one of "speechStart", "speechEnd", "streamStopped");
//   - "speechStart" and "speechEnd" carry an integer "atMs" >= 0 and alternate within a
//     capture, starting with "speechStart"; a start lies on a 50 ms window boundary and
//     not before the previous end; an end lies after its start;
//   - "streamStopped" carries an "error" string, comes with no segment open, and ends
//     the capture: the next capture has its own clock;
//   - every frame of a capture has FULL_FRAME_BYTES bytes except the last one, so a
//     short frame closes the capture's audio: only its closing "speechEnd", replies and
//     "streamStopped" may follow before a new capture.
// An error names the first byte of the record that breaks a rule: the stream up to that
// byte could still have been well formed.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/inspector/stream_parser.h"

namespace orv::inspect {

// Gate windows are 50 ms long; speech starts on their boundaries.
inline constexpr std::int64_t GATE_WINDOW_MS = 50;

class StreamValidator {
  public:
    std::optional<StreamError> check(const Record& record);

  private:
    std::optional<StreamError> checkObject(const Record& record);
    std::optional<StreamError> checkSpeechEvent(const Record& record, bool start);

    bool inSpeech_ = false;
    std::int64_t lastStartMs_ = 0;
    std::int64_t lastEndMs_ = 0;
    std::optional<std::uint64_t> shortFrameAt_;  // offset of the capture's short frame
};

}  // namespace orv::inspect
