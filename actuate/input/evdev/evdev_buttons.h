// The Linux input event code of a mouse button (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE), as
// the compositors' virtual-pointer, fake-input and remote-desktop requests take it.
#pragma once

#include <cstdint>

#include "actuate/input/input_events.h"

namespace orv::actuate::evdev {

std::uint32_t buttonCode(MouseButton button);

}  // namespace orv::actuate::evdev
