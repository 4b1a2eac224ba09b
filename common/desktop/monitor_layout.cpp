#include "common/desktop/monitor_layout.h"

namespace orv::desktop {

const Monitor* mainMonitor(const std::vector<Monitor>& monitors) {
    for (const auto& monitor : monitors) {
        if (monitor.primary) {
            return &monitor;
        }
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

const Monitor* findMonitor(const std::vector<Monitor>& monitors, MonitorId id) {
    for (const auto& monitor : monitors) {
        if (monitor.id == id) {
            return &monitor;
        }
    }
    return nullptr;
}

std::vector<Monitor> inGlobalCoordinates(std::vector<Monitor> monitors, Point* origin) {
    const Monitor* main = mainMonitor(monitors);
    const Point corner = main ? Point{main->frame.x, main->frame.y} : Point{};
    for (auto& monitor : monitors) {
        monitor.frame.x -= corner.x;
        monitor.frame.y -= corner.y;
    }
    if (origin) {
        *origin = corner;
    }
    return monitors;
}

}  // namespace orv::desktop
