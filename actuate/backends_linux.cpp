// Linux: input through the compositor of a Wayland session, or through the X server
// (XTest) when there is no Wayland display; the desktop read from the same display
// server; the accessibility service on AT-SPI.
//
// A Wayland session is told apart by what it offers, tried in this order:
//   1. wlroots (sway, ...): the virtual keyboard and virtual pointer managers;
//   2. KDE (KWin): its fake input device, granted only to the program an installed
//      .desktop file names;
//   3. GNOME (Mutter): its remote-desktop session, named on the session bus.
// When none answers, input commands answer as without a display server (no event is
// posted, the pointer reads as unknown), after one diagnostic that names what was
// looked for. XTest is not tried on Wayland: it would reach only XWayland clients.
#include <cstdio>
#include <string>

#include "actuate/accessibility/atspi/atspi_backend.h"
#include "actuate/backends.h"
#include "actuate/input/kwin/kwin_input_events.h"
#include "actuate/input/mutter/mutter_input_events.h"
#include "actuate/input/wlroots/wlroots_input_events.h"
#include "actuate/input/x11/x11_input_events.h"
#include "actuate/unavailable_services.h"
#include "common/desktop/mutter/mutter_desktop_source.h"
#include "common/desktop/wayland/wayland_connection.h"
#include "common/desktop/wayland/wayland_desktop_source.h"
#include "common/desktop/x11/x11_desktop_source.h"

namespace orv::actuate {

namespace {

// What each Wayland input candidate needs from the session, for the diagnostic.
struct WaylandInputCandidate {
    BackendCandidate<InputEvents> candidate;
    std::string needs;
};

std::vector<WaylandInputCandidate> waylandInputCandidates() {
    return {
        {{"wlroots", wlrootsInputAnswers, makeWlrootsInputEvents},
         "wlroots: the zwp_virtual_keyboard_manager_v1, zwlr_virtual_pointer_manager_v1 and "
         "wl_seat globals"},
        {{"KWin", kwinInputAnswers, makeKwinInputEvents},
         "KDE: the org_kde_kwin_fake_input global (offered only to the program an installed "
         ".desktop file names)"},
        {{"GNOME", mutterInputAnswers, makeMutterInputEvents},
         "GNOME: org.gnome.Mutter.RemoteDesktop and org.gnome.Mutter.ScreenCast on the "
         "session bus"},
    };
}

// The last Wayland candidate: always answers, and says once what the session lacked.
BackendCandidate<InputEvents> noWaylandInput(const std::vector<WaylandInputCandidate>& tried) {
    return {"none", [] { return true; },
            [tried] {
                std::string why;
                if (!desktop::wayland::WaylandConnection::open(&why)) {
                    why = "the compositor cannot be reached: " + why;
                } else {
                    why = "the compositor offers none of";
                    for (std::size_t i = 0; i < tried.size(); ++i) {
                        why += (i == 0 ? " " : "; ") + tried[i].needs;
                    }
                }
                std::fprintf(stderr,
                             "[orv-actuate] no input back end for this Wayland session (%s); "
                             "pointer and keyboard commands post nothing\n",
                             why.c_str());
                return std::unique_ptr<InputEvents>(std::make_unique<UnavailableInputEvents>());
            }};
}

}  // namespace

std::vector<BackendCandidate<InputEvents>> inputEventsBackends() {
    if (!desktop::wayland::waylandDisplayNamed()) {
        return {{"X11", x11InputAnswers, makeX11InputEvents}};
    }
    const auto wayland = waylandInputCandidates();
    std::vector<BackendCandidate<InputEvents>> candidates;
    for (const auto& c : wayland) {
        candidates.push_back(c.candidate);
    }
    candidates.push_back(noWaylandInput(wayland));
    return candidates;
}

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    if (desktop::wayland::waylandDisplayNamed()) {
        return {{"GNOME", desktop::mutter::mutterDisplayConfigAnswers,
                 desktop::mutter::makeMutterDesktopSource},
                {"Wayland", desktop::wayland::waylandOutputsAnswer,
                 [] { return desktop::wayland::makeWaylandDesktopSource(); }}};
    }
    return {{"X11", desktop::x11::x11ServerAnswers, desktop::x11::makeX11DesktopSource}};
}

std::vector<BackendCandidate<AccessibilityService>> accessibilityBackends() {
    return {{"AT-SPI", atspi::atspiAnswers, atspi::makeAtspiAccessibility}};
}

}  // namespace orv::actuate
