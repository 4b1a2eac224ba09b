// The desktop of a Wayland session: monitors from the compositor's xdg-output
// rectangles (wayland_monitors.h) over a connection of its own, made when first needed
// and made again after the compositor went away. Plain Wayland tells a client nothing
// of other clients' windows: a compositor that does (sway's IPC) hands its windows in
// through a WindowLister; without one the desktop has no windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/desktop/desktop_source.h"

namespace orv::desktop::wayland {

// The top-level windows with frames in the compositor's layout coordinates (those of
// xdg-output); nothing when they cannot be read.
using WindowLister = std::function<std::optional<std::vector<Window>>()>;

// Whether the session's compositor answers and offers xdg-output.
bool waylandOutputsAnswer();

std::unique_ptr<DesktopSource> makeWaylandDesktopSource(WindowLister windows = {});

}  // namespace orv::desktop::wayland
