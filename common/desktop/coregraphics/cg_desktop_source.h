// The macOS reader of the desktop: the active displays from Quartz Display Services and
// the windows from the window server's list. Its coordinates are CoreGraphics' global
// display coordinates, which already have their origin at the main display's top-left
// corner and y downwards, and its monitor ids are CoreGraphics display ids, the ids
// ScreenCaptureKit gives its displays.
#pragma once

#include <memory>

#include "common/desktop/desktop_source.h"

namespace orv::desktop::coregraphics {

std::unique_ptr<DesktopSource> makeCoreGraphicsDesktopSource();

}  // namespace orv::desktop::coregraphics
