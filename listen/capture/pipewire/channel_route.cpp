#include "listen/capture/pipewire/channel_route.h"

namespace orv::listen::pipewire {

ChannelRoute routeForChannel(std::string_view position) {
    if (position.find("LFE") != std::string_view::npos) {
        return {false, false};
    }
    // Side positions name their side by a trailing L or R, possibly followed by one
    // qualifier letter: FL, RL, SL, TFL, FLC (front left of centre), FLW, FLH, RLC.
    auto sideOf = [](std::string_view name) -> char {
        if (name.empty()) {
            return 0;
        }
        char last = name.back();
        if (last == 'L' || last == 'R') {
            return last;
        }
        if (name.size() >= 2 && (last == 'C' || last == 'W' || last == 'H')) {
            char before = name[name.size() - 2];
            if (before == 'L' || before == 'R') {
                return before;
            }
        }
        return 0;
    };
    switch (sideOf(position)) {
        case 'L':
            return {true, false};
        case 'R':
            return {false, true};
        default:
            // MONO, FC, RC, TC, TFC, AUX channels and unknown positions.
            return {true, true};
    }
}

}  // namespace orv::listen::pipewire
