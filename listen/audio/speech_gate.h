// The energy-based speech gate over consecutive windows of RMS_WINDOW_SAMPLES converted
// samples. It only produces events; it never holds audio back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/json_line.h"
#include "listen/io/config.h"

namespace orv::listen {

struct GateEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    std::int64_t atMs = 0;

    // {"evt":"speechStart"|"speechEnd","atMs":<atMs>}
    orv::Json toJson() const;
    bool operator==(const GateEvent&) const = default;
};

// A window is loud when the float RMS of its samples scaled by 2^-15 is at least
// the threshold. A loud window opens a segment ("speechStart" at the window's start);
// a quiet window whose end lies SPEECH_HANGOVER_MS or more after the end of the last
// loud window closes it ("speechEnd" at that end). Window times count converted samples
// since the first one, in whole milliseconds.
class SpeechGate {
  public:
    // A window whose RMS reaches `threshold` is loud.
    explicit SpeechGate(float threshold = DEFAULT_RMS_THRESHOLD) : threshold_(threshold) {}

    // Evaluates every window that `samples` completes, appending their events to
    // `events`; keeps the rest for the next call.
    void feed(std::span<const std::int16_t> samples, std::vector<GateEvent>& events);

    // Ends the gate at `endMs`: a "speechEnd" at endMs when a segment is open.
    std::optional<GateEvent> close(std::int64_t endMs);

    bool inSpeech() const { return inSpeech_; }
    // Samples evaluated so far; a multiple of RMS_WINDOW_SAMPLES.
    std::int64_t gateSamples() const { return gateSamples_; }
    // Samples waiting for their window to complete.
    std::size_t windowFill() const { return window_.size(); }

  private:
    void evaluate(std::span<const std::int16_t> window, std::vector<GateEvent>& events);

    float threshold_;
    std::vector<std::int16_t> window_;
    std::int64_t gateSamples_ = 0;
    bool inSpeech_ = false;
    std::int64_t lastLoudMs_ = 0;
};

}  // namespace orv::listen
