// The GNOME (Mutter) back end of the input-event service: a remote-desktop session of
// Mutter's (remote_desktop_session.h) for pointer and keys, and clipboard paste for
// text, since Mutter drops keysyms that its current layout lacks. The session opens on
// the first event and again after it broke (a failed call, Mutter gone, the monitors
// changed); a failed opening is tried again after a pause, never more often.
//
// Mutter tells a client no pointer position, so the pointer cannot be read: the
// position is (-1, -1) to the host.
#pragma once

#include <memory>

#include "actuate/input/input_events.h"

namespace orv::actuate {

// Whether org.gnome.Mutter.RemoteDesktop has an owner on the session bus now.
bool mutterInputAnswers();

std::unique_ptr<InputEvents> makeMutterInputEvents();

}  // namespace orv::actuate
