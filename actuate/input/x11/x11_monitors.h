// The monitors of the X screen, read fresh on every call: RandR 1.5 monitors in the
// server's order, or the whole screen as one monitor when the server has no RandR.
#pragma once

#include <optional>

#include <xcb/randr.h>

#include "actuate/input/x11/monitor_layout.h"
#include "actuate/input/x11/x11_connection.h"

namespace orv::actuate::x11 {

// The identifier of the one monitor of a server without RandR monitors.
inline constexpr DisplayId WHOLE_SCREEN_DISPLAY_ID = 1;

// A request for the monitors, sent now so that its reply can be read with others.
struct MonitorsRequest {
    bool randr = false;
    xcb_randr_get_monitors_cookie_t cookie{};
};
MonitorsRequest requestMonitors(X11Connection& x);

// The layout the request answers; nothing when the connection failed.
std::optional<MonitorLayout> readMonitors(X11Connection& x, const MonitorsRequest& request);

inline std::optional<MonitorLayout> queryMonitors(X11Connection& x) {
    return readMonitors(x, requestMonitors(x));
}

}  // namespace orv::actuate::x11
