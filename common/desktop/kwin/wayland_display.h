// The connection to the session's Wayland compositor, made only over the socket that
// WAYLAND_DISPLAY names (never a descriptor inherited through WAYLAND_SOCKET), and only
// when the kernel says the socket's owner runs as our user; and the bounded round trip
// that every reader of the compositor waits with.
#pragma once

#include <chrono>
#include <string>

struct wl_display;
struct wl_event_queue;

namespace orv::desktop::kwin {

inline constexpr std::chrono::milliseconds WAYLAND_REPLY_BOUND{1000};

// The socket path WAYLAND_DISPLAY names (relative names under XDG_RUNTIME_DIR); empty
// when the session has none.
std::string waylandSocketPath();

// A new connection, or null when there is no display, its socket does not accept, or
// the peer is not of our user.
wl_display* connectWaylandDisplay();
// The same to the socket at `path`.
wl_display* connectWaylandSocket(const std::string& path);

// Sends a sync on `queue` (the display's default queue when null) and dispatches that
// queue until the compositor answers it or `bound` passes; false on timeout or a broken
// connection. Other threads may dispatch other queues of the same display meanwhile.
bool roundtripBounded(wl_display* display, wl_event_queue* queue,
                      std::chrono::milliseconds bound = WAYLAND_REPLY_BOUND);

}  // namespace orv::desktop::kwin
