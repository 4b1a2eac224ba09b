#include "tools/inspector/report.h"

#include <cstdio>

namespace orv::inspect {

namespace {

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string seconds(std::int64_t ms) {
    return format("%.3f s", static_cast<double>(ms) / 1000.0);
}

// A level as a plain number and in decibels relative to full scale.
std::string level(double rms) {
    return format("%.4f", rms) + " (" + format("%.1f", toDbfs(rms)) + " dBFS)";
}

Json segmentList(const std::vector<SpeechSegment>& segments) {
    Json list = Json::array();
    for (const SpeechSegment& s : segments) {
        list.push_back({{"capture", s.capture}, {"startMs", s.startMs}, {"endMs", s.endMs}});
    }
    return list;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

}  // namespace

std::string verdict(const Inspection& inspection) {
    if (!inspection.error) {
        return "well-formed";
    }
    return "malformed at byte offset " + std::to_string(inspection.error->offset) + ": " +
           inspection.error->message;
}

std::string textReport(const Inspection& inspection) {
    const StreamContent& c = inspection.content;
    std::string out;
    out += "stream: " + std::to_string(c.bytes) + " bytes, " +
           std::to_string(c.fullFrames + c.shortFrames) + " frames (" +
           std::to_string(c.fullFrames) + " full, " + std::to_string(c.shortFrames) + " short), " +
           seconds(samplesToMs(static_cast<std::int64_t>(c.samples.size()))) + " of audio in " +
           std::to_string(c.captures.size()) + (c.captures.size() == 1 ? " capture" : " captures") +
           "\n";
    out += "messages: " + std::to_string(c.replies) + " replies, " + std::to_string(c.events) +
           " events\n";
    for (std::size_t i = 0; i < c.captures.size(); ++i) {
        if (c.captures[i].stoppedWith) {
            out += "capture " + std::to_string(i + 1) +
                   " stopped by itself: " + *c.captures[i].stoppedWith + "\n";
        }
    }
    if (inspection.segments.empty()) {
        out += "speech segments: none\n";
    } else {
        out += "speech segments (from the stream's events; times on the capture's clock):\n";
        out += "    #  capture  start      end        length     rms     dBFS   peak\n";
        std::size_t n = 0;
        for (const SegmentLevel& s : inspection.segments) {
            out += padded(format("%5.0f", static_cast<double>(++n)), 7) +
                   padded(std::to_string(s.segment.capture + 1), 9) +
                   padded(seconds(s.segment.startMs), 11) + padded(seconds(s.segment.endMs), 11) +
                   padded(seconds(s.segment.endMs - s.segment.startMs), 11) +
                   padded(format("%.4f", s.level.rms), 8) +
                   padded(format("%.1f", toDbfs(s.level.rms)), 7) + format("%.3f", s.level.peak) +
                   (s.segment.closed ? "" : "  (no speechEnd: the stream ends inside it)") + "\n";
        }
    }
    const ThresholdSuggestion& t = inspection.suggestion;
    out += "levels of " + std::to_string(inspection.windows) + " windows of 50 ms";
    if (t.loudWindows + t.quietWindows > 0) {
        out += ": speech (" + std::to_string(t.loudWindows) + " loud windows) median " +
               level(t.speechLevel) + ", silence (" + std::to_string(t.quietWindows) +
               " quiet windows) 95th percentile " + level(t.silenceLevel);
    }
    out += "\n";
    const std::string current = format("%g", inspection.currentThreshold);
    if (t.threshold) {
        out += "suggested ORV_TAP_RMS=" + format("%.4g", *t.threshold) + " (" +
               format("%.1f", toDbfs(*t.threshold)) +
               " dBFS, halfway in dB between silence and speech): the gate would mark " +
               std::to_string(inspection.gateAtSuggested.size()) + " segments; at " + current +
               " it marks " + std::to_string(inspection.gateAtCurrent.size()) + "\n";
    } else {
        out += "no threshold suggestion: " + t.reason + "; at " + current + " the gate marks " +
               std::to_string(inspection.gateAtCurrent.size()) + " segments\n";
    }
    out += "verdict: " + verdict(inspection) + "\n";
    return out;
}

Json jsonReport(const Inspection& inspection) {
    const StreamContent& c = inspection.content;
    Json report = Json::object();
    report["wellFormed"] = !inspection.error;
    if (inspection.error) {
        report["error"] = {{"offset", inspection.error->offset},
                           {"message", inspection.error->message}};
    }
    report["bytes"] = c.bytes;
    report["fullFrames"] = c.fullFrames;
    report["shortFrames"] = c.shortFrames;
    report["samples"] = c.samples.size();
    report["audioMs"] = samplesToMs(static_cast<std::int64_t>(c.samples.size()));
    report["replies"] = c.replies;
    report["events"] = c.events;
    Json captures = Json::array();
    for (const Capture& capture : c.captures) {
        Json entry = {{"firstSample", capture.firstSample}, {"samples", capture.sampleCount}};
        if (capture.stoppedWith) {
            entry["stoppedWith"] = *capture.stoppedWith;
        }
        captures.push_back(entry);
    }
    report["captures"] = captures;
    Json segments = Json::array();
    for (const SegmentLevel& s : inspection.segments) {
        segments.push_back({{"capture", s.segment.capture},
                            {"startMs", s.segment.startMs},
                            {"endMs", s.segment.endMs},
                            {"closed", s.segment.closed},
                            {"rms", s.level.rms},
                            {"peak", s.level.peak}});
    }
    report["segments"] = segments;
    const ThresholdSuggestion& t = inspection.suggestion;
    report["windows"] = inspection.windows;
    report["speechLevel"] = t.speechLevel;
    report["silenceLevel"] = t.silenceLevel;
    report["loudWindows"] = t.loudWindows;
    report["quietWindows"] = t.quietWindows;
    report["currentThreshold"] = inspection.currentThreshold;
    report["gateSegmentsAtCurrent"] = segmentList(inspection.gateAtCurrent);
    if (t.threshold) {
        report["suggestedThreshold"] = *t.threshold;
        report["gateSegmentsAtSuggested"] = segmentList(inspection.gateAtSuggested);
    } else {
        report["suggestedThreshold"] = nullptr;
        report["noSuggestionBecause"] = t.reason;
    }
    return report;
}

std::string eventLines(const StreamContent& content) {
    std::string out;
    for (const Message& m : content.messages) {
        Json line = {{"offset", m.offset},
                     {"capture", m.capture},
                     {"audioMs", m.audioMs},
                     {"message", m.object}};
        out += dumpLine(line).value_or("");
    }
    return out;
}

}  // namespace orv::inspect
