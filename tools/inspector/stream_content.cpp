#include "tools/inspector/stream_content.h"

#include <algorithm>

namespace orv::inspect {

void StreamContent::add(const Record& record) {
    Capture& capture = captures.back();
    if (record.kind == Record::Kind::frame) {
        record.payload.size() == FULL_FRAME_BYTES ? ++fullFrames : ++shortFrames;
        for (std::size_t i = 0; i + 1 < record.payload.size(); i += 2) {
            auto lo = static_cast<std::uint16_t>(record.payload[i]);
            auto hi = static_cast<std::uint16_t>(record.payload[i + 1]);
            samples.push_back(static_cast<std::int16_t>(lo | (hi << 8)));
        }
        capture.sampleCount += static_cast<std::int64_t>(record.payload.size() / 2);
        return;
    }
    const std::size_t index = captures.size() - 1;
    messages.push_back(
        Message{record.offset, index, samplesToMs(capture.sampleCount), record.object});
    if (!record.object.contains("evt")) {
        ++replies;
        return;
    }
    ++events;
    auto evt = stringField(record.object, "evt");
    // The validator has made sure that speech events carry a time.
    std::int64_t atMs = 0;
    if (auto it = record.object.find("atMs"); it != record.object.end()) {
        atMs = integralValue(*it).value_or(0);
    }
    if (evt == "speechStart") {
        segments.push_back(SpeechSegment{atMs, atMs, index, false});
    } else if (evt == "speechEnd" && !segments.empty() && !segments.back().closed) {
        segments.back().endMs = atMs;
        segments.back().closed = true;
    } else if (evt == "streamStopped") {
        finish();
        capture.stoppedWith = stringField(record.object, "error").value_or("");
        captures.push_back(Capture{static_cast<std::int64_t>(samples.size()), 0, std::nullopt});
    }
}

void StreamContent::finish() {
    if (!segments.empty() && !segments.back().closed) {
        const Capture& capture = captures[segments.back().capture];
        segments.back().endMs = std::max(segments.back().startMs, samplesToMs(capture.sampleCount));
    }
}

std::int64_t StreamContent::sampleIndex(std::size_t capture, std::int64_t ms) const {
    const Capture& c = captures.at(capture);
    return c.firstSample + std::clamp<std::int64_t>(msToSamples(ms), 0, c.sampleCount);
}

}  // namespace orv::inspect
