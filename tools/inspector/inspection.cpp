#include "tools/inspector/inspection.h"

namespace orv::inspect {

bool StreamReader::feed(std::span<const std::uint8_t> bytes) {
    if (error_) {
        return false;
    }
    std::vector<Record> records;
    auto fault = parser_.feed(bytes, records);
    // Records before a framing fault still count, and may hold an earlier fault.
    if (!take(records)) {
        return false;
    }
    if (fault) {
        error_ = fault;
        return false;
    }
    return true;
}

std::optional<StreamError> StreamReader::finish() {
    if (!error_) {
        error_ = parser_.finish();
    }
    content_.bytes = error_ ? error_->offset : parser_.offset();
    content_.finish();
    return error_;
}

bool StreamReader::take(std::vector<Record>& records) {
    for (const Record& record : records) {
        if (auto fault = validator_.check(record)) {
            error_ = fault;
            return false;
        }
        content_.add(record);
    }
    return true;
}

Inspection analyse(StreamContent content, std::optional<StreamError> error,
                   float currentThreshold) {
    Inspection result;
    result.error = std::move(error);
    result.currentThreshold = currentThreshold;
    for (const SpeechSegment& s : content.segments) {
        std::int64_t from = content.sampleIndex(s.capture, s.startMs);
        std::int64_t to = content.sampleIndex(s.capture, s.endMs);
        std::span<const std::int16_t> audio(content.samples.data() + from,
                                            static_cast<std::size_t>(to - from));
        result.segments.push_back(SegmentLevel{s, levelOf(audio)});
    }
    std::vector<double> levels = windowLevels(content);
    result.windows = levels.size();
    result.suggestion = suggestThreshold(levels);
    for (std::size_t c = 0; c < content.captures.size(); ++c) {
        auto atCurrent = gateSegments(content, c, currentThreshold);
        result.gateAtCurrent.insert(result.gateAtCurrent.end(), atCurrent.begin(), atCurrent.end());
        if (result.suggestion.threshold) {
            auto atSuggested =
                gateSegments(content, c, static_cast<float>(*result.suggestion.threshold));
            result.gateAtSuggested.insert(result.gateAtSuggested.end(), atSuggested.begin(),
                                          atSuggested.end());
        }
    }
    result.content = std::move(content);
    return result;
}

Inspection inspectBytes(std::span<const std::uint8_t> bytes, float currentThreshold) {
    StreamReader reader;
    reader.feed(bytes);
    auto error = reader.finish();
    return analyse(reader.takeContent(), std::move(error), currentThreshold);
}

}  // namespace orv::inspect
