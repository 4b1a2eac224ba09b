// Checks of captured tones shared by the capture tests of every back end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/listen/pipewire/audio_fixtures.h"

namespace orv::testing {

// The players' tones read about -10 dB in the capture, and a tone that is not there
// below -60 dB. A gap on a busy machine lowers a window by a few dB and spreads a little
// energy around it; these thresholds sit far from both.
inline constexpr double kPresentDb = -30;
inline constexpr double kAbsentDb = -40;

struct Tone {
    std::string player;
    double frequency;
};

// The capture holds `tone`, and each of `others` at least 40 dB below it, in the best
// window of pcm[begin, end).
inline void expectToneAlone(const std::vector<std::int16_t>& pcm, std::size_t begin,
                            std::size_t end, double tone, const std::vector<Tone>& others) {
    auto wanted = windowLevelsDb(pcm, begin, end, tone);
    EXPECT_GT(best(wanted), kPresentDb) << "the application's own tone is missing";
    for (const auto& other : others) {
        auto leak = windowLevelsDb(pcm, begin, end, other.frequency);
        std::vector<double> margins;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            margins.push_back(wanted[i] - leak[i]);
        }
        EXPECT_GE(best(margins), 40)
            << other.player << " leaks: " << best(wanted) << " dB against " << best(leak) << " dB";
    }
}

}  // namespace orv::testing
