// The wlroots back end of the input-event service (sway and other wlroots
// compositors): a zwlr_virtual_pointer_v1 and a zwp_virtual_keyboard_v1 on the first
// seat, over one connection to the compositor WAYLAND_DISPLAY names. The connection and
// both devices are made once and kept for the process lifetime: the seat offers a
// pointer and a keyboard to clients only while a device exists, and a device made just
// for an event loses it to clients that have not bound the seat's new capability yet.
// A connection that fails is dropped and made again on a later call.
//
// Absolute motion is scaled over the bounding box of the outputs' logical rectangles
// (xdg-output), which is what the compositor maps an absolute device onto; a point in a
// gap between outputs lands where the compositor clamps it. The pointer position has no
// protocol: pointerLocation() asks the compositor through a layer-surface probe
// (pointer_probe.h), and answers nothing where the compositor offers no layer shell.
#pragma once

#include <memory>

#include "actuate/input/input_events.h"

namespace orv::actuate {

// Whether the session's compositor answers and offers the virtual keyboard and virtual
// pointer managers and a seat.
bool wlrootsInputAnswers();

std::unique_ptr<InputEvents> makeWlrootsInputEvents();

}  // namespace orv::actuate
