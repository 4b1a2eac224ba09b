// Proof that the client receiving the keyboard has read every event sent to it so far.
//
// X clients read events in order. A _NET_WM_PING client message sent after some keys
// is answered (sent back to the root window) only once the client has handled the keys
// before it, and with them read those keys against its keymap. Most toolkits answer
// the ping with or without a window manager; for a client that does not, the caller
// falls back on a timed wait.
#pragma once

#include <chrono>

#include "common/desktop/x11/x11_connection.h"

namespace orv::actuate::x11 {

using desktop::x11::X11Connection;
using desktop::x11::XGuard;

// Pings the client that has the keyboard focus (or, when the focus follows the
// pointer, the client under the pointer) and waits for its answer at most `timeout`.
// True when it answered.
bool pingFocusedClient(X11Connection& x, std::chrono::milliseconds timeout);

}  // namespace orv::actuate::x11
