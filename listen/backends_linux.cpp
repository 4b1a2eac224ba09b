// Linux: capture through PipeWire when its daemon answers, else through a PulseAudio
// server; the desktop read from the display server. On a Wayland session the monitors
// come from the compositor's xdg-output rectangles and, where the compositor tells them,
// the windows too: sway's IPC, or a script KWin runs; GNOME's monitors come from
// Mutter's display configuration. Without a Wayland display: X11.
#include <memory>

#include "common/desktop/kwin/kwin_scripting.h"
#include "common/desktop/kwin/kwin_workspace.h"
#include "common/desktop/mutter/mutter_desktop_source.h"
#include "common/desktop/sway/sway_ipc.h"
#include "common/desktop/wayland/wayland_connection.h"
#include "common/desktop/wayland/wayland_desktop_source.h"
#include "common/desktop/x11/x11_desktop_source.h"
#include "listen/backends.h"
#include "listen/capture/pipewire/pipewire_capture_service.h"
#include "listen/capture/pipewire/pipewire_runtime.h"
#include "listen/capture/procfs/process_running_applications.h"
#include "listen/capture/pulseaudio/pulseaudio_capture_service.h"
#include "listen/capture/pulseaudio/pulseaudio_runtime.h"

namespace orv::listen {

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    if (!desktop::wayland::waylandDisplayNamed()) {
        return {{"X11", desktop::x11::x11ServerAnswers, desktop::x11::makeX11DesktopSource}};
    }
    return {
        {"sway",
         [] { return desktop::sway::swayAnswers() && desktop::wayland::waylandOutputsAnswer(); },
         [] { return desktop::wayland::makeWaylandDesktopSource(desktop::sway::swayWindows); }},
        {"KWin",
         [] {
             return desktop::kwin::kwinScriptingAnswers() &&
                    desktop::wayland::waylandOutputsAnswer();
         },
         [] {
             // The source calls its lister under its own lock, one read at a time.
             auto scripting = std::make_shared<desktop::kwin::KwinScripting>();
             return desktop::wayland::makeWaylandDesktopSource(
                 [scripting] { return desktop::kwin::kwinWindows(*scripting); });
         }},
        {"GNOME", desktop::mutter::mutterDisplayConfigAnswers,
         desktop::mutter::makeMutterDesktopSource},
        {"Wayland", desktop::wayland::waylandOutputsAnswer,
         [] { return desktop::wayland::makeWaylandDesktopSource(); }},
    };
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
