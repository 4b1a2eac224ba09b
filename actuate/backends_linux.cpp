// Linux: input through KWin's fake input device when the session is KWin's and offers it
// to us, else through the X server (XTest); the desktop read from the same place; the
// accessibility service on AT-SPI.
#include "actuate/accessibility/atspi/atspi_backend.h"
#include "actuate/backends.h"
#include "actuate/input/kwin/kwin_input_events.h"
#include "actuate/input/x11/x11_input_events.h"
#include "common/desktop/kwin/wayland_display.h"
#include "common/desktop/kwin/xdg_output_desktop_source.h"
#include "common/desktop/x11/x11_desktop_source.h"

namespace orv::actuate {

namespace {

// Without a Wayland display X11 is the sole candidate, taken without a probe.
bool waylandSession() {
    return !desktop::kwin::waylandSocketPath().empty();
}

}  // namespace

std::vector<BackendCandidate<InputEvents>> inputEventsBackends() {
    std::vector<BackendCandidate<InputEvents>> candidates;
    if (waylandSession()) {
        candidates.push_back({"KWin", kwinInputAnswers, makeKwinInputEvents});
    }
    candidates.push_back({"X11", x11InputAnswers, makeX11InputEvents});
    return candidates;
}

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    std::vector<BackendCandidate<desktop::DesktopSource>> candidates;
    if (waylandSession()) {
        candidates.push_back({"KWin", kwinInputAnswers, desktop::kwin::makeXdgOutputDesktopSource});
    }
    candidates.push_back(
        {"X11", desktop::x11::x11ServerAnswers, desktop::x11::makeX11DesktopSource});
    return candidates;
}

std::vector<BackendCandidate<AccessibilityService>> accessibilityBackends() {
    return {{"AT-SPI", atspi::atspiAnswers, atspi::makeAtspiAccessibility}};
}

}  // namespace orv::actuate
