// Linux: input through Mutter's remote-desktop session on GNOME, else through the X
// server (XTest); the desktop read from Mutter or the X server; the accessibility service
// on AT-SPI.
#include <cstdlib>

#include "actuate/accessibility/atspi/atspi_backend.h"
#include "actuate/backends.h"
#include "actuate/input/mutter/mutter_input_events.h"
#include "actuate/input/x11/x11_input_events.h"
#include "common/desktop/mutter/mutter_desktop_source.h"
#include "common/desktop/x11/x11_desktop_source.h"

namespace orv::actuate {

namespace {

// GNOME is tried only on a Wayland session: without one the X server stays the only
// candidate, taken even while it does not answer (it reconnects when a server comes).
bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

}  // namespace

std::vector<BackendCandidate<InputEvents>> inputEventsBackends() {
    std::vector<BackendCandidate<InputEvents>> candidates;
    if (waylandSession()) {
        candidates.push_back({"GNOME", mutterInputAnswers, makeMutterInputEvents});
    }
    candidates.push_back({"X11", x11InputAnswers, makeX11InputEvents});
    return candidates;
}

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    std::vector<BackendCandidate<desktop::DesktopSource>> candidates;
    if (waylandSession()) {
        candidates.push_back({"GNOME", desktop::mutter::mutterDisplayConfigAnswers,
                              desktop::mutter::makeMutterDesktopSource});
    }
    candidates.push_back(
        {"X11", desktop::x11::x11ServerAnswers, desktop::x11::makeX11DesktopSource});
    return candidates;
}

std::vector<BackendCandidate<AccessibilityService>> accessibilityBackends() {
    return {{"AT-SPI", atspi::atspiAnswers, atspi::makeAtspiAccessibility}};
}

}  // namespace orv::actuate
