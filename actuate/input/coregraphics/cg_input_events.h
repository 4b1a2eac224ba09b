// The CoreGraphics back end of the input-event service (macOS): events made without an
// event source and posted at the HID event tap. What the program's composition needs.
#pragma once

#include <memory>

#include "actuate/input/input_events.h"

namespace orv::actuate::coregraphics {

std::unique_ptr<InputEvents> makeCoreGraphicsInputEvents();

}  // namespace orv::actuate::coregraphics
