// Where the pointer is on a wlroots compositor, which has no protocol to say so: a
// transparent layer surface is mapped over every output, above everything, and the
// compositor's pointer-enter event on one of them tells the point, in that output's
// logical coordinates. The surfaces go again at once; the window under the pointer
// sees the pointer leave and come back. The answer takes a few milliseconds; the wait
// is bounded (kProbeTimeout), and there is no answer while the seat has no pointer
// device or the compositor offers no layer shell.
#pragma once

#include <chrono>
#include <optional>

#include "common/desktop/desktop.h"
#include "common/desktop/wayland/wayland_connection.h"

struct wl_seat;

namespace orv::actuate::wlroots {

inline constexpr std::chrono::milliseconds kProbeTimeout{250};

// The pointer in the compositor's layout coordinates; nothing when it cannot be told.
std::optional<desktop::Point> probePointer(desktop::wayland::WaylandConnection& connection,
                                           wl_seat* seat);

}  // namespace orv::actuate::wlroots
