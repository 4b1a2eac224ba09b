// Linux: input through Mutter's remote-desktop session on GNOME, else through the X
// server (XTest); the desktop read from Mutter or the X server; the accessibility service
// on AT-SPI.
#include "actuate/accessibility/atspi/atspi_backend.h"
#include "actuate/backends.h"
#include "actuate/input/mutter/mutter_input_events.h"
#include "actuate/input/x11/x11_input_events.h"
#include "common/desktop/mutter/mutter_desktop_source.h"
#include "common/desktop/x11/x11_desktop_source.h"

namespace orv::actuate {

std::vector<BackendCandidate<InputEvents>> inputEventsBackends() {
    return {{"GNOME", mutterInputAnswers, makeMutterInputEvents},
            {"X11", x11InputAnswers, makeX11InputEvents}};
}

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    return {{"GNOME", desktop::mutter::mutterDisplayConfigAnswers,
             desktop::mutter::makeMutterDesktopSource},
            {"X11", desktop::x11::x11ServerAnswers, desktop::x11::makeX11DesktopSource}};
}

std::vector<BackendCandidate<AccessibilityService>> accessibilityBackends() {
    return {{"AT-SPI", atspi::atspiAnswers, atspi::makeAtspiAccessibility}};
}

}  // namespace orv::actuate
