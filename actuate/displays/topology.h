// Display topology: the active displays, their bounds in global display coordinates
// and pixel sizes, and the main display's bounds, read afresh on every call.
#pragma once

#include <cstdint>
#include <vector>

#include "actuate/displays/display_service.h"

namespace orv::actuate {

struct DisplayEntry {
    DisplayId id = 0;
    Rect bounds;
    bool isMain = false;
    std::uint64_t pixelsWide = 0;
    std::uint64_t pixelsHigh = 0;
    bool operator==(const DisplayEntry&) const = default;
};

struct Topology {
    // The bounds of the display the service names as main, from its own query: present
    // even when no entry is marked main or no display is listed.
    Rect main;
    // The active displays in the service's order.
    std::vector<DisplayEntry> displays;
};

// Asks for the number of displays, then for that many identifiers, and describes each
// identifier the second query gave. A failed query leaves its count as it was (0 after
// a failed first query), the way the service's list call behaves.
Topology readTopology(DisplayService& displays);

}  // namespace orv::actuate
