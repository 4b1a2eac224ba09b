// The connection to the session's Wayland compositor, made only over the socket that
// WAYLAND_DISPLAY names (never a descriptor inherited through WAYLAND_SOCKET), and only
// when the kernel says the socket's owner runs as our user; and the bounded round trip
// that every reader of the compositor waits with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/desktop/wayland/wayland_connection.h"

struct wl_display;
struct wl_event_queue;

namespace orv::desktop::kwin {

inline constexpr std::chrono::milliseconds WAYLAND_REPLY_BOUND = wayland::kCompositorTimeout;
// The first answer on a new connection (see kCompositorWelcomeTimeout).
inline constexpr std::chrono::milliseconds WAYLAND_WELCOME_BOUND =
    wayland::kCompositorWelcomeTimeout;

// The socket path WAYLAND_DISPLAY names (relative names under XDG_RUNTIME_DIR); empty
// when the session has none.
std::string waylandSocketPath();

// A new connection, or null when there is no display, its socket does not accept, or
// the peer is not of our user.
wl_display* connectWaylandDisplay();
// The same to the socket at `path`.
wl_display* connectWaylandSocket(const std::string& path);

// The process that listens on WAYLAND_DISPLAY's socket, as the kernel tells it
// (SO_PEERCRED: the process that called listen()), under the same rule; nothing when
// there is none. The connection is closed at once, before any Wayland message.
std::optional<pid_t> waylandCompositorProcess();

// Sends a sync on `queue` (the display's default queue when null) and dispatches that
// queue until the compositor answers it or `bound` passes; false on timeout or a broken
// connection. Other threads may dispatch other queues of the same display meanwhile.
bool roundtripBounded(wl_display* display, wl_event_queue* queue,
                      std::chrono::milliseconds bound = WAYLAND_REPLY_BOUND);

}  // namespace orv::desktop::kwin
