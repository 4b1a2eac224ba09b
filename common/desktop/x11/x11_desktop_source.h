// The desktop of an X11 session, read from the server DISPLAY names over a connection
// of its own (made when first needed, made again after the server went away).
#pragma once

#include <memory>

#include "common/desktop/desktop_source.h"

namespace orv::desktop::x11 {

// Whether an X server answers on DISPLAY now.
bool x11ServerAnswers();

std::unique_ptr<DesktopSource> makeX11DesktopSource();

}  // namespace orv::desktop::x11
