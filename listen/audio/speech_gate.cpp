#include "listen/audio/speech_gate.h"

#include <cmath>

#include "listen/io/config.h"

namespace orv::listen {

namespace {

constexpr auto WINDOW = static_cast<std::size_t>(RMS_WINDOW_SAMPLES);

}  // namespace

orv::Json GateEvent::toJson() const {
    return orv::Json{{"evt", kind == Kind::speechStart ? "speechStart" : "speechEnd"},
                     {"atMs", atMs}};
}

void SpeechGate::feed(std::span<const std::int16_t> samples, std::vector<GateEvent>& events) {
    // Complete a window begun by an earlier call first.
    if (!window_.empty()) {
        const std::size_t needed = WINDOW - window_.size();
        if (samples.size() < needed) {
            window_.insert(window_.end(), samples.begin(), samples.end());
            return;
        }
        window_.insert(window_.end(), samples.begin(), samples.begin() + needed);
        samples = samples.subspan(needed);
        evaluate(window_, events);
        window_.clear();
    }
    while (samples.size() >= WINDOW) {
        evaluate(samples.first(WINDOW), events);
        samples = samples.subspan(WINDOW);
    }
    window_.assign(samples.begin(), samples.end());
}

void SpeechGate::evaluate(std::span<const std::int16_t> window, std::vector<GateEvent>& events) {
    // The sum of (s * 2^-15)^2 in double precision, in sample order, is exact: every
    // term is s^2 * 2^-30 with s^2 < 2^31, and every partial sum is a multiple of 2^-30
    // below 2^10, which needs at most 40 bits. So the integer sum of s^2, scaled by
    // 2^-30, is the same double, and it is cheaper (no dependency on a rounding add).
    std::int64_t squares = 0;
    for (std::int16_t sample : window) {
        squares += static_cast<std::int64_t>(sample) * sample;
    }
    const double sum = static_cast<double>(squares) * (1.0 / 1073741824.0);
    const std::int64_t start = gateSamples_ * 1000 / SAMPLE_RATE;
    const std::int64_t end = start + RMS_WINDOW_MS;
    gateSamples_ += RMS_WINDOW_SAMPLES;
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(WINDOW)));
    if (rms >= threshold_) {
        if (!inSpeech_) {
            inSpeech_ = true;
            events.push_back({GateEvent::Kind::speechStart, start});
        }
        lastLoudMs_ = end;
    } else if (inSpeech_ && end - lastLoudMs_ >= SPEECH_HANGOVER_MS) {
        inSpeech_ = false;
        events.push_back({GateEvent::Kind::speechEnd, lastLoudMs_});
    }
}

std::optional<GateEvent> SpeechGate::close(std::int64_t endMs) {
    if (!inSpeech_) {
        return std::nullopt;
    }
    inSpeech_ = false;
    return GateEvent{GateEvent::Kind::speechEnd, endMs};
}

}  // namespace orv::listen
