// What KWin's workspace tells through a script (kwin_scripting.h): where the pointer
// is, and the windows. Both in KWin's global coordinates, those of xdg-output (not yet
// moved to the main monitor's corner).
//
// The windows are those of workspace.clientList() (windowList() on KWin 6), in KWin's
// order, which is the order they were first managed in, as _NET_CLIENT_LIST is on
// X11; popups are left out. Each has its frame (frameGeometry), caption, and the pid
// KWin has of its client (the Wayland client's socket credentials, an X11 window's
// _NET_WM_PID); it is viewable when neither minimised nor hidden and on the current
// virtual desktop and activity, hidden when minimised or hidden by KWin, and the
// desktop window when KWin says so. The id folds KWin's internal UUID into 64 bits, so
// it stays the same for as long as the window lives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/desktop/desktop.h"
#include "common/desktop/kwin/kwin_scripting.h"

namespace orv::desktop::kwin {

// The pointer position; nothing when KWin does not tell it.
std::optional<Point> kwinCursor(KwinScripting& scripting, std::string* why = nullptr);

// The windows; nothing when KWin does not tell them.
std::optional<std::vector<Window>> kwinWindows(KwinScripting& scripting,
                                               std::string* why = nullptr);

// The scripts' reports, read: a point {"x", "y"}, and the window records. Nothing for a
// report of another shape; a window record without a frame or id is left out.
std::optional<Point> cursorOfReport(std::string_view json);
std::optional<std::vector<Window>> windowsOfReport(std::string_view json);

}  // namespace orv::desktop::kwin
