// What the capture benchmarks measure the same way on every audio server: the tone
// schedule of the player, onset -> "speechStart" latencies and whether the capture ended.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/listen/process_stats.h"
#include "tests/listen/listen_host.h"

namespace orv::bench {

struct CaptureBenchArguments {
    int seconds = 0;  // --seconds: length of the capture
    int onsets = 20;  // --onsets: tone onsets timed
};

inline CaptureBenchArguments readArguments(int argc, char** argv, int defaultSeconds) {
    CaptureBenchArguments arguments;
    arguments.seconds = defaultSeconds;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds") {
            arguments.seconds = std::atoi(argv[i + 1]);
        } else if (arg == "--onsets") {
            arguments.onsets = std::atoi(argv[i + 1]);
        }
    }
    return arguments;
}

// Quiet for `quietMs`, then `onsets` tone bursts of 300 ms with 913 ms of quiet (more
// than the gate's 400 ms hangover) between them, then a steady tone. The period, 1213 ms,
// is no multiple of the gate's 50 ms window nor of a 21.3 ms quantum, so that the onsets
// fall at every place in a window: with a 1200 ms period every onset fell at the same
// place, and the median moved by up to a window from run to run with that place.
inline std::string burstSchedule(int quietMs, int onsets) {
    std::string schedule = "0:" + std::to_string(quietMs);
    for (int i = 0; i < onsets; ++i) {
        schedule += ",1:300,0:913";
    }
    return schedule + ",1:0";
}

// Each onset after `started` (at most `most`) paired with the next "speechStart" that
// arrived after it: the milliseconds between.
inline std::vector<double> onsetLatencies(const std::vector<testing::Clock::time_point>& onsets,
                                          testing::Clock::time_point started, std::size_t most,
                                          const testing::ListenHost& listen) {
    std::vector<double> latencies;
    const auto records = listen.records();
    std::size_t from = 0;
    for (const auto& onset : onsets) {
        if (onset < started || latencies.size() >= most) {
            continue;
        }
        for (std::size_t i = from; i < records.size(); ++i) {
            const auto arrived = listen.arrivedAt(i);
            if (records[i].kind == inspect::Record::Kind::json &&
                records[i].object.value("evt", "") == "speechStart" && arrived >= onset) {
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(arrived - onset).count());
                from = i + 1;
                break;
            }
        }
    }
    return latencies;
}

// Whether the capture ended ("streamStopped") while it was measured.
inline bool captureEnded(const testing::ListenHost& listen) {
    const auto records = listen.records();
    return std::any_of(records.begin(), records.end(), [](const inspect::Record& record) {
        return record.kind == inspect::Record::Kind::json &&
               record.object.value("evt", "") == "streamStopped";
    });
}

inline void printLatencies(const std::vector<double>& latencies) {
    if (latencies.empty()) {
        return;
    }
    std::printf(
        "onset -> speechStart: n=%zu median %.1f ms, p90 %.1f ms, max %.1f ms, min %.1f ms\n",
        latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9),
        *std::max_element(latencies.begin(), latencies.end()),
        *std::min_element(latencies.begin(), latencies.end()));
}

}  // namespace orv::bench
