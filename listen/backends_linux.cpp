// Linux: capture through PipeWire, the desktop read from Mutter on GNOME, else from the
// X server.
#include "common/desktop/mutter/mutter_desktop_source.h"
#include "common/desktop/x11/x11_desktop_source.h"
#include "listen/backends.h"
#include "listen/capture/pipewire/pipewire_capture_service.h"
#include "listen/capture/pipewire/pipewire_runtime.h"
#include "listen/capture/pipewire/process_running_applications.h"

namespace orv::listen {

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    return {{"GNOME", desktop::mutter::mutterDisplayConfigAnswers,
             desktop::mutter::makeMutterDesktopSource},
            {"X11", desktop::x11::x11ServerAnswers, desktop::x11::makeX11DesktopSource}};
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
