// macOS: capture through ScreenCaptureKit. The service lists the windows and displays
// itself, so orv-listen reads no desktop of its own here.
#include "listen/backends.h"
#include "listen/capture/screencapturekit/screencapturekit_backend.h"

namespace orv::listen {

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    return {};
}

std::vector<BackendCandidate<CaptureBackend>> captureBackends(
    std::shared_ptr<desktop::DesktopSource> desktop) {
    (void)desktop;
    // The platform's only capture service: a sole candidate is taken without a probe.
    return {{"ScreenCaptureKit", {}, [] {
                 return std::make_unique<CaptureBackend>(
                     CaptureBackend{screencapturekit::makeScreenCaptureKitService(),
                                    screencapturekit::makeWorkspaceRunningApplications()});
             }}};
}

}  // namespace orv::listen
