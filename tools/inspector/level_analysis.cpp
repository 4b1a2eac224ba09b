#include "tools/inspector/level_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orv::inspect {

namespace {

constexpr double SAMPLE_SCALE = 1.0 / 32768.0;
// Two groups whose means lie closer than this are one group.
constexpr double MIN_SEPARATION_DB = 10.0;
constexpr double HISTOGRAM_BOTTOM_DB = -100.0;
constexpr double HISTOGRAM_STEP_DB = 0.5;
constexpr std::size_t HISTOGRAM_BINS = 200;

double windowRms(std::span<const std::int16_t> window) {
    // As the gate does: double accumulation in sample order, then a 32-bit float.
    double sum = 0;
    for (std::int16_t s : window) {
        double x = static_cast<double>(s) * SAMPLE_SCALE;
        sum += x * x;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(window.size())));
}

// The value below which `fraction` of the sorted values lie (nearest rank).
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::size_t histogramBin(double level) {
    double db = toDbfs(level) - HISTOGRAM_BOTTOM_DB;
    auto bin = static_cast<std::int64_t>(std::floor(db / HISTOGRAM_STEP_DB));
    return static_cast<std::size_t>(std::clamp<std::int64_t>(bin, 0, HISTOGRAM_BINS - 1));
}

}  // namespace

Level levelOf(std::span<const std::int16_t> samples) {
    Level level;
    if (samples.empty()) {
        return level;
    }
    double sum = 0;
    int peak = 0;
    for (std::int16_t s : samples) {
        double x = static_cast<double>(s) * SAMPLE_SCALE;
        sum += x * x;
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    level.rms = std::sqrt(sum / static_cast<double>(samples.size()));
    level.peak = peak * SAMPLE_SCALE;
    return level;
}

double toDbfs(double level) {
    return 20.0 * std::log10(std::max(level, LEVEL_FLOOR));
}

std::vector<double> windowLevels(const StreamContent& content) {
    std::vector<double> levels;
    for (const Capture& capture : content.captures) {
        std::span<const std::int16_t> audio(content.samples.data() + capture.firstSample,
                                            static_cast<std::size_t>(capture.sampleCount));
        for (std::size_t at = 0; at + GATE_WINDOW_SAMPLES <= audio.size();
             at += GATE_WINDOW_SAMPLES) {
            levels.push_back(windowRms(audio.subspan(at, GATE_WINDOW_SAMPLES)));
        }
    }
    return levels;
}

ThresholdSuggestion suggestThreshold(std::span<const double> levels) {
    ThresholdSuggestion result;
    if (levels.size() < 2) {
        result.reason = "too little audio (fewer than two 50 ms windows)";
        return result;
    }
    // Otsu's split over a histogram of the levels in decibels.
    std::vector<double> count(HISTOGRAM_BINS, 0.0);
    for (double level : levels) {
        count[histogramBin(level)] += 1;
    }
    auto binDb = [](std::size_t bin) {
        return HISTOGRAM_BOTTOM_DB + (static_cast<double>(bin) + 0.5) * HISTOGRAM_STEP_DB;
    };
    double total = static_cast<double>(levels.size());
    double totalSum = 0;
    for (std::size_t b = 0; b < HISTOGRAM_BINS; ++b) {
        totalSum += count[b] * binDb(b);
    }
    double below = 0;
    double belowSum = 0;
    double bestScore = -1;
    std::size_t split = 0;  // bins <= split are quiet
    double separation = 0;
    for (std::size_t b = 0; b + 1 < HISTOGRAM_BINS; ++b) {
        below += count[b];
        belowSum += count[b] * binDb(b);
        double above = total - below;
        if (below == 0 || above == 0) {
            continue;
        }
        double meanBelow = belowSum / below;
        double meanAbove = (totalSum - belowSum) / above;
        double score = below * above * (meanAbove - meanBelow) * (meanAbove - meanBelow);
        if (score > bestScore) {
            bestScore = score;
            split = b;
            separation = meanAbove - meanBelow;
        }
    }
    if (bestScore < 0) {
        result.reason = "every window has the same level";
        return result;
    }
    std::vector<double> quiet;
    std::vector<double> loud;
    for (double level : levels) {
        (histogramBin(level) <= split ? quiet : loud).push_back(level);
    }
    result.quietWindows = quiet.size();
    result.loudWindows = loud.size();
    result.silenceLevel = percentile(quiet, 0.95);
    result.speechLevel = percentile(loud, 0.5);
    if (separation < MIN_SEPARATION_DB) {
        result.reason = "the levels do not split into speech and silence (the two groups lie " +
                        std::to_string(static_cast<int>(std::lround(separation))) + " dB apart)";
        return result;
    }
    double silence = std::max(result.silenceLevel, LEVEL_FLOOR);
    result.threshold = std::sqrt(silence * std::max(result.speechLevel, silence));
    return result;
}

std::vector<SpeechSegment> gateSegments(const StreamContent& content, std::size_t capture,
                                        float threshold) {
    const Capture& c = content.captures.at(capture);
    std::span<const std::int16_t> audio(content.samples.data() + c.firstSample,
                                        static_cast<std::size_t>(c.sampleCount));
    std::vector<SpeechSegment> segments;
    bool inSpeech = false;
    std::int64_t lastLoudMs = 0;
    std::int64_t evaluated = 0;
    for (std::size_t at = 0; at + GATE_WINDOW_SAMPLES <= audio.size(); at += GATE_WINDOW_SAMPLES) {
        std::int64_t startMs = samplesToMs(evaluated);
        std::int64_t endMs = startMs + samplesToMs(GATE_WINDOW_SAMPLES);
        evaluated += GATE_WINDOW_SAMPLES;
        bool loud =
            static_cast<float>(windowRms(audio.subspan(at, GATE_WINDOW_SAMPLES))) >= threshold;
        if (loud) {
            if (!inSpeech) {
                inSpeech = true;
                segments.push_back(SpeechSegment{startMs, endMs, capture, false});
            }
            lastLoudMs = endMs;
        } else if (inSpeech && endMs - lastLoudMs >= GATE_HANGOVER_MS) {
            inSpeech = false;
            segments.back().endMs = lastLoudMs;
            segments.back().closed = true;
        }
    }
    if (inSpeech) {
        segments.back().endMs = samplesToMs(c.sampleCount);
        segments.back().closed = true;
    }
    return segments;
}

}  // namespace orv::inspect
