// What the orv-actuate benchmarks report their times in: milliseconds, and the median
// of a series.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace orv::bench {

inline double millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The middle value (the upper one of an even count); 0 for no values.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace orv::bench
