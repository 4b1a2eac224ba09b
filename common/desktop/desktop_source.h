// The seam to the desktop's display server: what both programs read of monitors and
// windows. One implementation per technology (desktop/x11/, desktop/wayland/, later
// macOS); the test doubles in tests/fakes/ script it.
//
// Every call reads the server afresh; a source connects when first needed and again
// after the server went away, so it comes back with the server. Calls may come from any
// one thread at a time; an implementation that is used from several threads guards
// itself.
#pragma once

#include <optional>
#include <vector>

#include "common/desktop/desktop.h"

namespace orv::desktop {

class DesktopSource {
  public:
    virtual ~DesktopSource() = default;

    // The active monitors, in global coordinates; nothing when the server cannot be
    // reached.
    virtual std::optional<std::vector<Monitor>> monitors() = 0;

    // The monitors and the top-level windows; nothing when the server cannot be reached.
    virtual std::optional<Desktop> read() = 0;
};

}  // namespace orv::desktop
