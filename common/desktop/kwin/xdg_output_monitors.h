// The monitors of a Wayland session, read through xdg-output over a KWin connection,
// whose other queues other threads dispatch meanwhile: each output's logical rectangle
// in the compositor's global space, its current mode in pixels. Ids and the main monitor
// follow the rule of every Wayland reader (wayland_monitors.h), so that input lands
// where "topology" says the monitors are.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/desktop/desktop_source.h"

struct wl_display;

namespace orv::desktop::kwin {

// The outputs in the compositor's own coordinates (not moved to the main monitor's
// corner), read over `display` on a private queue; nothing when the compositor does not
// answer in time or offers no xdg-output.
std::optional<std::vector<Monitor>> readCompositorMonitors(wl_display* display);

}  // namespace orv::desktop::kwin
