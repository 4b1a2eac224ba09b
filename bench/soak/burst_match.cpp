#include "bench/soak/burst_match.h"

#include <algorithm>
#include <cmath>

#include "listen/io/config.h"

namespace orv::soak {
namespace {

// A segment starts within a window of its burst's onset and cannot start after the
// burst ended; pauses between bursts are longer than both margins together.
constexpr std::int64_t kEarlyMs = 150;
constexpr std::int64_t kLateMs = 100;
constexpr std::int64_t kWindowMs = orv::listen::RMS_WINDOW_MS;

std::int64_t median(std::vector<std::int64_t> values) {
    if (values.empty()) {
        return 0;
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The loudest gate window (50 ms from sample 0) that overlaps [fromMs, toMs).
double loudestWindowRms(const std::vector<std::int16_t>& pcm, int rate, std::int64_t fromMs,
                        std::int64_t toMs) {
    const std::size_t window = static_cast<std::size_t>(rate) * kWindowMs / 1000;
    double loudest = 0;
    for (std::int64_t at = fromMs / kWindowMs * kWindowMs; at < toMs; at += kWindowMs) {
        const std::size_t first =
            static_cast<std::size_t>(at) * static_cast<std::size_t>(rate) / 1000;
        if (first + window > pcm.size()) {
            break;
        }
        double sum = 0;
        for (std::size_t i = first; i < first + window; ++i) {
            const double x = pcm[i] / 32768.0;
            sum += x * x;
        }
        loudest = std::max(loudest, std::sqrt(sum / static_cast<double>(window)));
    }
    return loudest;
}

}  // namespace

BurstReport matchBursts(const std::vector<std::int64_t>& onsetsMs,
                        const std::vector<std::int64_t>& endsMs,
                        const std::vector<Segment>& segments, std::int64_t leadMs,
                        std::int64_t hangoverMs, const std::vector<std::int16_t>& pcm, int rate,
                        double quietRms) {
    BurstReport report;
    // The burst whose matching window holds schedule time `t`, or -1.
    auto burstAt = [&](std::int64_t t) -> long {
        auto after = std::upper_bound(onsetsMs.begin(), onsetsMs.end(), t + kEarlyMs);
        if (after == onsetsMs.begin()) {
            return -1;
        }
        const long i = static_cast<long>(after - onsetsMs.begin()) - 1;
        return t <= endsMs[static_cast<std::size_t>(i)] + kLateMs ? i : -1;
    };

    // Fit the offset: how far the segments' starts sit from the nearest onsets when the
    // measured lead is taken as it is.
    std::vector<std::int64_t> residuals;
    for (const Segment& s : segments) {
        const std::int64_t t = s.startMs + leadMs;
        auto after = std::lower_bound(onsetsMs.begin(), onsetsMs.end(), t);
        std::int64_t nearest = after == onsetsMs.end() ? onsetsMs.back() : *after;
        if (after != onsetsMs.begin() &&
            (after == onsetsMs.end() || t - *(after - 1) < *after - t)) {
            nearest = *(after - 1);
        }
        if (std::llabs(t - nearest) < 500) {
            residuals.push_back(t - nearest);
        }
    }
    report.offsetMs = leadMs - median(residuals);

    const std::int64_t audioMs = static_cast<std::int64_t>(pcm.size()) * 1000 / rate;
    std::vector<std::vector<const Segment*>> byBurst(onsetsMs.size());
    for (const Segment& s : segments) {
        const long i = burstAt(s.startMs + report.offsetMs);
        if (i < 0) {
            ++report.spurious;
        } else {
            byBurst[static_cast<std::size_t>(i)].push_back(&s);
        }
    }
    for (std::size_t i = 0; i < onsetsMs.size(); ++i) {
        if (onsetsMs[i] < report.offsetMs || endsMs[i] + hangoverMs > report.offsetMs + audioMs) {
            continue;  // cut by the start or the stop of the capture
        }
        ++report.inside;
        const auto& matched = byBurst[i];
        if (matched.empty()) {
            ++report.missed;
        } else if (matched.size() == 1) {
            ++report.oneSegment;
        }
        for (std::size_t k = 0; k + 1 < matched.size(); ++k) {
            QuietGap gap{matched[k]->endMs, matched[k + 1]->startMs, 0};
            gap.loudestWindowRms = loudestWindowRms(pcm, rate, gap.fromMs, gap.toMs);
            (gap.loudestWindowRms < quietRms ? report.upstreamGaps : report.gateGaps)
                .push_back(gap);
        }
    }
    return report;
}

}  // namespace orv::soak
