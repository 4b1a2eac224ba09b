#include "actuate/input/x11/x11_monitors.h"

#include <cstdlib>

namespace orv::actuate::x11 {

MonitorsRequest requestMonitors(X11Connection& x) {
    xcb_connection_t* c = x.get();
    if (!c || !x.hasMonitors()) {
        return {};
    }
    return {true, xcb_randr_get_monitors(c, x.root(), 1)};
}

std::optional<MonitorLayout> readMonitors(X11Connection& x, const MonitorsRequest& request) {
    xcb_connection_t* c = x.get();
    if (!c) {
        return std::nullopt;
    }
    MonitorLayout layout;
    if (!request.randr) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        layout.monitors.push_back({WHOLE_SCREEN_DISPLAY_ID, 0, 0, screen->width_in_pixels,
                                   screen->height_in_pixels, true});
        return layout;
    }
    auto* reply = xcb_randr_get_monitors_reply(c, request.cookie, nullptr);
    if (!reply) {
        x.check();
        return std::nullopt;
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        // A monitor is named by its first output; one made without an output (as
        // `xrandr --setmonitor NAME GEOMETRY none` makes) by the atom of its name.
        const int outputs = xcb_randr_monitor_info_outputs_length(info);
        const DisplayId id =
            outputs > 0 ? xcb_randr_monitor_info_outputs(info)[0] : DisplayId(info->name);
        layout.monitors.push_back(
            {id, info->x, info->y, info->width, info->height, info->primary != 0});
    }
    std::free(reply);
    return layout;
}

}  // namespace orv::actuate::x11
