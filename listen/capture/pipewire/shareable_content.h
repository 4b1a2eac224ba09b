// The shareable content of a Linux session: the applications of the process table, the
// X server's top-level windows with their owning applications, and its monitors; without
// an X server no window and one display, id 1, frame (0, 0, 0, 0), standing for the
// session, so that an application's audio can still be captured.
#pragma once

#include <optional>

#include "common/process_table.h"
#include "listen/capture/capture_service.h"
#include "listen/capture/x11/x11_windows.h"

namespace orv::listen::pipewire {

inline constexpr std::uint32_t kSessionDisplayId = 1;

// Puts a snapshot together from its sources. Windows are owned by the application of
// their _NET_WM_PID process (that process or its nearest application ancestor). Desktop
// windows are left out when `excludeDesktopWindows`, windows that are not on screen when
// `onScreenWindowsOnly`; a window is on screen when viewable and not hidden.
ShareableContent composeShareableContent(const std::vector<ProcessInfo>& processes,
                                         const std::optional<x11::X11Snapshot>& desktop,
                                         bool excludeDesktopWindows, bool onScreenWindowsOnly);

// Reads the process table and the X server now and composes their snapshot.
ShareableContent readShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly);

}  // namespace orv::listen::pipewire
