// The monitors of an X screen, read fresh on every call, with the one display-id rule
// of X11 sessions: RandR 1.5 monitors in the server's order, each named by its first
// output, or by the atom of its name when it has no output (as `xrandr --setmonitor NAME
// GEOMETRY none` makes); a server without RandR monitors, or with none active, gives its
// whole screen as one monitor, WHOLE_SCREEN_MONITOR_ID.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <xcb/randr.h>

#include "common/desktop/desktop.h"
#include "common/desktop/x11/x11_connection.h"

namespace orv::desktop::x11 {

inline constexpr MonitorId WHOLE_SCREEN_MONITOR_ID = 1;

// The id of a RandR monitor: its first output, else its name atom.
MonitorId monitorId(std::span<const std::uint32_t> outputs, std::uint32_t nameAtom);

// A request for the monitors, sent now so that its reply can be read with others.
struct MonitorsRequest {
    bool randr = false;
    xcb_randr_get_monitors_cookie_t cookie{};
};
MonitorsRequest requestMonitors(X11Connection& x);

// The monitors the request answers, in root-window pixels (not yet global coordinates:
// see inGlobalCoordinates); nothing when the connection failed. The caller holds the
// connection's guard across both calls.
std::optional<std::vector<Monitor>> readMonitors(X11Connection& x, const MonitorsRequest& request);

}  // namespace orv::desktop::x11
