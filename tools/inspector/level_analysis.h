// Loudness of a stream's audio as orv-listen's speech gate sees it, and a suggestion for
// the gate's threshold (ORV_TAP_RMS).
//
// Levels are RMS values of samples scaled to [-1, 1), over the gate's own windows: 800
// samples (50 ms), counted from the first sample of each capture. The suggestion does
// not rely on the stream's events, which depend on the threshold being tuned: it splits
// the window levels in two groups (the split in decibels that best separates them, as in
// Otsu's method), takes the upper end of the quiet group (its 95th percentile) as the
// silence level and the middle of the loud group (its median) as the speech level, and
// suggests the level halfway between them in decibels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/inspector/stream_content.h"

namespace orv::inspect {

inline constexpr std::size_t GATE_WINDOW_SAMPLES = 800;
inline constexpr std::int64_t GATE_HANGOVER_MS = 400;
inline constexpr float DEFAULT_RMS_THRESHOLD = 0.01f;
// Quietest level worth telling apart: the RMS of one least significant bit.
inline constexpr double LEVEL_FLOOR = 1.0 / 32768.0;

struct Level {
    double rms = 0;   // scaled to [-1, 1)
    double peak = 0;  // largest magnitude, scaled the same way
};
Level levelOf(std::span<const std::int16_t> samples);

// 20 log10(level), with levels below LEVEL_FLOOR counted as LEVEL_FLOOR.
double toDbfs(double level);

// RMS of every complete gate window of every capture, in stream order.
std::vector<double> windowLevels(const StreamContent& content);

struct ThresholdSuggestion {
    std::optional<double> threshold;  // nothing when the levels do not split in two
    std::string reason;               // why there is no suggestion
    double silenceLevel = 0;          // 95th percentile of the quiet windows
    double speechLevel = 0;           // median of the loud windows
    std::size_t quietWindows = 0;
    std::size_t loudWindows = 0;
};
ThresholdSuggestion suggestThreshold(std::span<const double> levels);

// The segments that the gate would mark in the audio of capture `capture` with
// `threshold`: a loud window (RMS >= threshold, as 32-bit floats) opens one at its start,
// the first quiet window that ends GATE_HANGOVER_MS or more after the last loud one
// closes it at that loud window's end, and the end of the audio closes an open one.
std::vector<SpeechSegment> gateSegments(const StreamContent& content, std::size_t capture,
                                        float threshold);

}  // namespace orv::inspect
