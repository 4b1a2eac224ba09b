// The monitors of a Wayland session, read through xdg-output: each output's logical
// rectangle in the compositor's global space, its current mode in pixels. A monitor's id
// is the compositor's registry name of its wl_output, which stays the same for as long
// as the output exists and is the same for every client, so both programs name a
// monitor alike. The compositor names no primary output: the first one it lists is the
// main monitor. Windows are not read here (nothing is listed).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/desktop/desktop_source.h"

struct wl_display;

namespace orv::desktop::kwin {

// Whether a compositor answers on WAYLAND_DISPLAY now.
bool waylandDisplayAnswers();

// The outputs in the compositor's own coordinates (not moved to the main monitor's
// corner), read over `display` on a private queue; nothing when the compositor does not
// answer in time or offers no xdg-output.
std::optional<std::vector<Monitor>> readCompositorMonitors(wl_display* display);

// A source that connects afresh for every read.
std::unique_ptr<DesktopSource> makeXdgOutputDesktopSource();

}  // namespace orv::desktop::kwin
