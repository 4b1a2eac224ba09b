// The one rule that turns a display server's monitor list into global display
// coordinates: the main monitor is the first primary one, else the first; its top-left
// corner is the origin.
#pragma once

#include <vector>

#include "common/desktop/desktop.h"

namespace orv::desktop {

// The main monitor of the list; nothing when the list is empty.
const Monitor* mainMonitor(const std::vector<Monitor>& monitors);

const Monitor* findMonitor(const std::vector<Monitor>& monitors, MonitorId id);

// Monitors whose frames are in the server's own coordinates (an X root window's pixels),
// with the origin moved to the main monitor's corner. `origin` receives that corner in
// the server's coordinates, for turning points back and forth.
std::vector<Monitor> inGlobalCoordinates(std::vector<Monitor> monitors, Point* origin = nullptr);

}  // namespace orv::desktop
