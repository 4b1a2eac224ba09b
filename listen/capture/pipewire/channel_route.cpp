#include "listen/capture/pipewire/channel_route.h"

#include <algorithm>
#include <array>

namespace orv::listen::pipewire {
namespace {

// PipeWire's channel position names (spa/param/audio/raw.h) by side.
constexpr std::array<std::string_view, 12> LEFT = {"FL",  "SL",  "RL",  "FLC",  "RLC", "TFL",
                                                   "TRL", "FLW", "FLH", "TFLC", "TSL", "BLC"};
constexpr std::array<std::string_view, 12> RIGHT = {"FR",  "SR",  "RR",  "FRC",  "RRC", "TFR",
                                                    "TRR", "FRW", "FRH", "TFRC", "TSR", "BRC"};
constexpr std::array<std::string_view, 4> EFFECTS = {"LFE", "LFE2", "LLFE", "RLFE"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view position) {
    return std::find(names.begin(), names.end(), position) != names.end();
}

}  // namespace

ChannelRoute routeForChannel(std::string_view position) {
    if (among(EFFECTS, position)) {
        return {false, false};
    }
    if (among(LEFT, position)) {
        return {true, false};
    }
    if (among(RIGHT, position)) {
        return {false, true};
    }
    // MONO, the centre positions (FC, RC, TC, TFC, TRC, FCH, BC), AUX channels and
    // positions we do not know.
    return {true, true};
}

}  // namespace orv::listen::pipewire
