// The X11 back end of the input-event service: XTest for synthesised input and
// QueryPointer for the pointer, through the X server that DISPLAY names. Without a
// reachable server no event can be created and the pointer cannot be read; the back
// end connects again on later calls, so it comes back when the server does.
#pragma once

#include <memory>

#include "actuate/input/input_events.h"

namespace orv::actuate {

// Whether an X server with XTest answers on DISPLAY now.
bool x11InputAnswers();

std::unique_ptr<InputEvents> makeX11InputEvents();

}  // namespace orv::actuate
