// The X11 back end of the input-event and display services: XTest for synthesised
// input, QueryPointer for the pointer, RandR monitors for the displays, all through the
// X server that DISPLAY names. Without a reachable server no event can be created, the
// pointer cannot be read and the display queries fail; the back end connects again on
// later calls, so it comes back when the server does.
#pragma once

#include <memory>

#include "actuate/input/input_events.h"

namespace orv::actuate {

std::unique_ptr<InputEvents> makeX11InputEvents();

}  // namespace orv::actuate
