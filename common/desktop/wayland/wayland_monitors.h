// The compositor's monitors: one per wl_output, placed by its xdg-output logical
// rectangle (wl_output's own geometry says 0,0 for every output on wlroots), its pixel
// size from the current mode.
//
// Display ids: a monitor is named by a 32-bit FNV-1a hash of its xdg-output name (the
// connector, "HEADLESS-1", "DP-2"), 0 replaced by 1, so that the same monitor has the
// same id in both programs and across compositor restarts; an output that tells no
// name is named by its wl_output global name. The main monitor is the first whose
// logical rectangle starts at the compositor's origin (0, 0), else the first listed.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/desktop/desktop.h"
#include "common/desktop/wayland/wayland_connection.h"

namespace orv::desktop::wayland {

// One output as the compositor describes it, in its own (layout) coordinates.
struct OutputDescription {
    std::uint32_t globalName = 0;
    std::string name;                                  // xdg-output name, empty when it told none
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // logical rectangle
    std::int32_t pixelsWide = 0, pixelsHigh = 0;       // current mode
};

MonitorId monitorIdFor(const OutputDescription& output);

// Monitor records in the compositor's layout coordinates (not yet moved to the main
// monitor's corner), `primary` set on the main one.
std::vector<Monitor> monitorsOf(const std::vector<OutputDescription>& outputs);

// The outputs with their logical rectangles; nothing when the compositor offers no
// xdg-output manager or did not answer in time.
std::optional<std::vector<OutputDescription>> readOutputs(WaylandConnection& connection);

}  // namespace orv::desktop::wayland
