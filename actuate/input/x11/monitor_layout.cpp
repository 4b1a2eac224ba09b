#include "actuate/input/x11/monitor_layout.h"

namespace orv::actuate::x11 {

const Monitor* MonitorLayout::mainMonitor() const {
    for (const auto& monitor : monitors) {
        if (monitor.primary) {
            return &monitor;
        }
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

const Monitor* MonitorLayout::find(DisplayId id) const {
    for (const auto& monitor : monitors) {
        if (monitor.id == id) {
            return &monitor;
        }
    }
    return nullptr;
}

Point MonitorLayout::origin() const {
    const Monitor* main = mainMonitor();
    return main ? Point{double(main->x), double(main->y)} : Point{0, 0};
}

Point MonitorLayout::toGlobal(Point root) const {
    const Point o = origin();
    return {root.x - o.x, root.y - o.y};
}

Point MonitorLayout::toRoot(Point global) const {
    const Point o = origin();
    return {global.x + o.x, global.y + o.y};
}

Rect MonitorLayout::globalBounds(const Monitor& monitor) const {
    const Point topLeft = toGlobal({double(monitor.x), double(monitor.y)});
    return {topLeft.x, topLeft.y, double(monitor.width), double(monitor.height)};
}

}  // namespace orv::actuate::x11
