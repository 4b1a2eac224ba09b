// Global display coordinates: doubles in points, origin at the top-left corner of the
// main display, x growing to the right and y downwards; a display left of or above the
// main one has negative coordinates. The pointer, the displays and the accessibility
// frames all speak them.
#pragma once

namespace orv::actuate {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const Rect&) const = default;
};

}  // namespace orv::actuate
