// The desktop of a GNOME (Mutter) Wayland session: the monitors from
// org.gnome.Mutter.DisplayConfig, in global coordinates (display_config.h gives the ids).
// Mutter tells no client the windows of other clients, so the desktop has none; the
// programs carry on as they do without windows.
#pragma once

#include <memory>

#include "common/desktop/desktop_source.h"

namespace orv::desktop::mutter {

// Whether org.gnome.Mutter.DisplayConfig has an owner on the session bus now.
bool mutterDisplayConfigAnswers();

std::unique_ptr<DesktopSource> makeMutterDesktopSource();

}  // namespace orv::desktop::mutter
