// What the X server tells of the desktop: its top-level client windows and its RandR
// monitors, in global display coordinates (origin at the top-left corner of the main
// monitor, the RandR primary one, else the first; y grows downwards).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "listen/capture/capture_service.h"

namespace orv::listen::x11 {

struct X11Window {
    std::uint64_t id = 0;
    std::optional<std::int32_t> pid;   // _NET_WM_PID
    std::optional<std::string> title;  // _NET_WM_NAME, else WM_NAME
    Rect frame;
    bool viewable = false;  // mapped, and every ancestor mapped
    bool hidden = false;    // _NET_WM_STATE_HIDDEN
    bool desktop = false;   // _NET_WM_WINDOW_TYPE_DESKTOP
};

struct X11Monitor {
    std::uint32_t id = 0;  // the monitor's first output, else its position in the list + 1
    Rect frame;
    bool primary = false;
};

struct X11Snapshot {
    std::vector<X11Window> windows;
    std::vector<X11Monitor> monitors;
};

// Reads the server named by DISPLAY over a connection of its own. Windows are those of
// _NET_CLIENT_LIST when a window manager keeps one, else the root's mapped children that
// are not override-redirect, in the server's order. Monitors are the active RandR
// monitors; a server without RandR monitors gives its screen as one monitor, id 1.
// Nothing when no X server is reachable.
std::optional<X11Snapshot> readX11Snapshot();

}  // namespace orv::listen::x11
