// Linux: capture through PipeWire when its daemon answers, else through a PulseAudio
// server; the desktop read from the X server.
#include "common/desktop/x11/x11_desktop_source.h"
#include "listen/backends.h"
#include "listen/capture/pipewire/pipewire_capture_service.h"
#include "listen/capture/pipewire/pipewire_runtime.h"
#include "listen/capture/procfs/process_running_applications.h"
#include "listen/capture/pulseaudio/pulseaudio_capture_service.h"
#include "listen/capture/pulseaudio/pulseaudio_runtime.h"

namespace orv::listen {

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    return {{"X11", desktop::x11::x11ServerAnswers, desktop::x11::makeX11DesktopSource}};
}

std::vector<BackendCandidate<CaptureBackend>> captureBackends(
    std::shared_ptr<desktop::DesktopSource> desktop) {
    return {{"PipeWire", pipewire::daemonAcceptsConnection,
             [desktop] {
                 return std::make_unique<CaptureBackend>(
                     CaptureBackend{std::make_shared<pipewire::PipeWireCaptureService>(desktop),
                                    std::make_shared<procfs::ProcessRunningApplications>()});
             }},
            {"PulseAudio", pulseaudio::serverAcceptsConnection, [desktop] {
                 return std::make_unique<CaptureBackend>(
                     CaptureBackend{std::make_shared<pulseaudio::PulseAudioCaptureService>(desktop),
                                    std::make_shared<procfs::ProcessRunningApplications>()});
             }}};
}

}  // namespace orv::listen
