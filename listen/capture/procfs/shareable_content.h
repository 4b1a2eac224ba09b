// The shareable content of a Linux session: the applications of the process table, the
// desktop's top-level windows with their owning applications, and its monitors (the
// shared desktop model, so that the display ids are those orv-actuate reports); without
// a desktop no window and one display, id 1, frame (0, 0, 0, 0), standing for the
// session, so that an application's audio can still be captured.
#pragma once

#include <memory>
#include <optional>

#include "common/desktop/desktop_source.h"
#include "common/process_table.h"
#include "listen/capture/capture_service.h"

namespace orv {
class SerialQueue;
}

namespace orv::listen::procfs {

inline constexpr std::uint32_t SESSION_DISPLAY_ID = 1;

// Puts a snapshot together from its sources. Windows are owned by the application of
// the process they name (that process or its nearest application ancestor). Desktop
// windows are left out when `excludeDesktopWindows`, windows that are not on screen when
// `onScreenWindowsOnly`; a window is on screen when viewable and not hidden.
ShareableContent composeShareableContent(const std::vector<ProcessInfo>& processes,
                                         const std::optional<desktop::Desktop>& desktop,
                                         bool excludeDesktopWindows, bool onScreenWindowsOnly);

// The processes whose audio a filter asks for: the window's owner, or the display's
// included applications.
std::vector<std::int32_t> filterProcesses(const ContentFilter& filter);

// Reads the process table and the desktop now and composes their snapshot; `source` may
// be null (no desktop).
ShareableContent readShareableContent(desktop::DesktopSource* source, bool excludeDesktopWindows,
                                      bool onScreenWindowsOnly);

// Answers a content query on `queue` with readShareableContent's snapshot and no error.
void answerContentQuery(SerialQueue& queue, std::shared_ptr<desktop::DesktopSource> desktop,
                        bool excludeDesktopWindows, bool onScreenWindowsOnly,
                        CaptureService::ContentHandler completion);

}  // namespace orv::listen::procfs
