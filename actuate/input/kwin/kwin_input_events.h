// The KWin back end of the input-event service: KWin's fake input device for the
// pointer (absolute motion in the compositor's global coordinates) and for keys (evdev
// codes, turned into characters by the compositor's own layout). Characters the layout
// cannot type are pasted through the clipboard, which is given back what it held.
// KWin offers clients no pointer position: a script run inside KWin tells it
// (common/desktop/kwin/kwin_workspace.h), in the same global coordinates.
#pragma once

#include <memory>

#include "actuate/input/input_events.h"

namespace orv::actuate {

// Whether the compositor on WAYLAND_DISPLAY offers KWin's fake input to this program.
bool kwinInputAnswers();

std::unique_ptr<InputEvents> makeKwinInputEvents();

}  // namespace orv::actuate
