// Global display coordinates: doubles in points, origin at the top-left corner of the
// main display, x growing to the right and y downwards; a display left of or above the
// main one has negative coordinates. The pointer, the displays and the accessibility
// frames all speak them.
#pragma once

#include "common/desktop/desktop.h"

namespace orv::actuate {

// The desktop model's point: the same coordinates both programs speak.
using Point = desktop::Point;

// A rectangle as the protocol reports it (x, y, w, h).
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const Rect&) const = default;
};

}  // namespace orv::actuate
