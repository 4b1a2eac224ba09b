// Capture target selection: which application a capture follows, and whether the stream
// captures one of its windows on its own or a whole display restricted to it.
//
// Pure logic over one snapshot of shareable content; it calls nothing and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "listen/capture/capture_service.h"

namespace orv::listen {

// The outcome of a successful selection. Immutable once made.
struct CaptureTarget {
    enum class Kind { window, display };

    // The first application of the snapshot with the requested bundle identifier.
    ShareableApplication application;
    Kind kind = Kind::display;
    // The window to capture on its own (kind window).
    ShareableWindow window;
    // The display to capture, restricted to `application` (kind display).
    ShareableDisplay display;
    // "window '<title>'" or "display <id> including <bundle id>", for the start-up log.
    std::string description;
    // Windows of the snapshot owned by the bundle identifier, titled or not.
    std::int64_t ownedWindowCount = 0;
};

// A selection that found nothing to capture: a protocol error code and its detail.
struct TargetFailure {
    std::string code;  // "APP_NOT_RUNNING" or "NO_DISPLAY"
    std::optional<std::string> detail;
};

using TargetSelection = std::variant<CaptureTarget, TargetFailure>;

// Selects what to capture for `bundleId` (non-empty) and an optional title hint:
// - no application with the identifier: "APP_NOT_RUNNING", detail the identifier;
// - the titled windows owned by the identifier, on-screen first, then larger area first,
//   snapshot order otherwise; a non-empty hint picks the first whose title contains it
//   ignoring case: kind window;
// - otherwise the display holding the best window's midpoint, else the first display:
//   kind display; "NO_DISPLAY" when the snapshot lists none.
// Identifiers compare exactly, canonically equivalent strings counting as equal.
TargetSelection selectCaptureTarget(const std::string& bundleId,
                                    const std::optional<std::string>& windowTitleHint,
                                    const ShareableContent& content);

// The first display whose frame holds the window's midpoint (minimum edges inside,
// maximum edges outside). Nothing for no window, a window without positive width and
// height, or a midpoint outside every display. Frames are normalised to non-negative
// width and height first.
std::optional<ShareableDisplay> displayFor(const ShareableWindow* window,
                                           const ShareableContent& content);

}  // namespace orv::listen
