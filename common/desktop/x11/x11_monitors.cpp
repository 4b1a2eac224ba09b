#include "common/desktop/x11/x11_monitors.h"

namespace orv::desktop::x11 {
namespace {

Monitor monitorOf(MonitorId id, double x, double y, double width, double height, bool primary) {
    return Monitor{id, Frame{x, y, width, height}, primary, std::uint64_t(width),
                   std::uint64_t(height)};
}

}  // namespace

MonitorId monitorId(std::span<const std::uint32_t> outputs, std::uint32_t nameAtom) {
    return outputs.empty() ? MonitorId(nameAtom) : MonitorId(outputs.front());
}

MonitorsRequest requestMonitors(X11Connection& x) {
    xcb_connection_t* c = x.get();
    if (!c || !x.hasMonitors()) {
        return {};
    }
    return {true, xcb_randr_get_monitors(c, x.root(), 1)};
}

std::optional<std::vector<Monitor>> readMonitors(X11Connection& x, const MonitorsRequest& request) {
    xcb_connection_t* c = x.get();
    if (!c) {
        return std::nullopt;
    }
    std::vector<Monitor> monitors;
    if (request.randr) {
        const auto reply = x.waitReply(xcb_randr_get_monitors_reply, request.cookie);
        if (!reply) {
            x.check();
            return std::nullopt;
        }
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* info = it.data;
            const std::span<const std::uint32_t> outputs(
                xcb_randr_monitor_info_outputs(info),
                std::size_t(xcb_randr_monitor_info_outputs_length(info)));
            monitors.push_back(monitorOf(monitorId(outputs, info->name), info->x, info->y,
                                         info->width, info->height, info->primary != 0));
        }
    }
    if (monitors.empty()) {
        const xcb_screen_t* screen = x.screen();
        monitors.push_back(monitorOf(WHOLE_SCREEN_MONITOR_ID, 0, 0, screen->width_in_pixels,
                                     screen->height_in_pixels, true));
    }
    return monitors;
}

}  // namespace orv::desktop::x11
