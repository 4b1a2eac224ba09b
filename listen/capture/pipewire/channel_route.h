// Which of the capture node's two input ports a playback port feeds, by the channel
// position the port carries ("FL", "MONO", "LFE", ...): mono and centre channels feed
// both, left-side channels the left port, right-side channels the right port, and
// low-frequency effects neither, since they hold no speech.
#pragma once

#include <string_view>

namespace orv::listen::pipewire {

struct ChannelRoute {
    bool left = false;
    bool right = false;
};

ChannelRoute routeForChannel(std::string_view position);

}  // namespace orv::listen::pipewire
