// The monitors of an X screen and the global display coordinates built on them: the
// origin is the top-left corner of the main monitor (the primary one, else the first),
// so root-window coordinates and global coordinates differ by that corner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "actuate/input/input_events.h"

namespace orv::actuate::x11 {

// One monitor as the server lists it, in root-window pixels.
struct Monitor {
    DisplayId id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

struct MonitorLayout {
    std::vector<Monitor> monitors;  // in the server's order

    // The main monitor: the first primary one, else the first; nothing when none.
    const Monitor* mainMonitor() const;
    const Monitor* find(DisplayId id) const;

    // The root-window position of the global origin.
    Point origin() const;
    Point toGlobal(Point root) const;
    Point toRoot(Point global) const;
    Rect globalBounds(const Monitor& monitor) const;
};

}  // namespace orv::actuate::x11
