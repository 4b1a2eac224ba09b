// The top-level client windows of an X screen: those of _NET_CLIENT_LIST when a window
// manager keeps one, else the root's mapped children that are not override-redirect, in
// the server's order, with their _NET_WM_PID, title (_NET_WM_NAME, else WM_NAME), frame,
// and the viewable, hidden (_NET_WM_STATE_HIDDEN) and desktop
// (_NET_WM_WINDOW_TYPE_DESKTOP) states.
#pragma once

#include <optional>
#include <vector>

#include "common/desktop/desktop.h"
#include "common/desktop/x11/x11_connection.h"

namespace orv::desktop::x11 {

// Frames are moved by `origin` (the root-window position of the global origin) into
// global coordinates. Nothing when the connection failed. The caller holds the
// connection's guard.
std::optional<std::vector<Window>> readWindows(X11Connection& x, Point origin);

}  // namespace orv::desktop::x11
