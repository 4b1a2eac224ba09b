// Linux: capture through PipeWire, the desktop read from Mutter on GNOME, else from the
// X server.
#include <cstdlib>

#include "common/desktop/mutter/mutter_desktop_source.h"
#include "common/desktop/x11/x11_desktop_source.h"
#include "listen/backends.h"
#include "listen/capture/pipewire/pipewire_capture_service.h"
#include "listen/capture/pipewire/pipewire_runtime.h"
#include "listen/capture/pipewire/process_running_applications.h"

namespace orv::listen {

namespace {

// GNOME is tried only on a Wayland session: without one the X server stays the only
// candidate, taken even while it does not answer (it reconnects when a server comes).
bool waylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

}  // namespace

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

std::vector<BackendCandidate<CaptureBackend>> captureBackends(
    std::shared_ptr<desktop::DesktopSource> desktop) {
    return {{"PipeWire", pipewire::daemonAcceptsConnection, [desktop] {
                 return std::make_unique<CaptureBackend>(
                     CaptureBackend{std::make_shared<pipewire::PipeWireCaptureService>(desktop),
                                    std::make_shared<pipewire::ProcessRunningApplications>()});
             }}};
}

}  // namespace orv::listen
