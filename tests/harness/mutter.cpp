// Mutter as a headless Wayland compositor: virtual monitors, its remote-desktop and
// ScreenCast services on the session bus (they need the PipeWire daemon), its socket in
// the session's runtime folder.
#include "tests/harness/process.h"
#include "tests/harness/session_bus.h"
#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

constexpr std::chrono::seconds kCallTimeout{5};

// The names a client of the remote-desktop session needs.
const std::vector<std::string> kMutterNames = {"org.gnome.Mutter.DisplayConfig",
                                               "org.gnome.Mutter.RemoteDesktop",
                                               "org.gnome.Mutter.ScreenCast"};

}  // namespace

bool DesktopSession::State::startMutter(std::string* error) {
    std::vector<std::string> argv = {"mutter", "--headless", "--wayland", "--no-x11",
                                     "--wayland-display=" + std::string(kMutterDisplay)};
    for (const auto& size : options.mutterMonitors) {
        argv.push_back("--virtual-monitor");
        argv.push_back(size);
    }
    if (!launch(mutter, argv, false, nullptr, error)) {
        return false;
    }
    // Ready once its socket takes clients and its services own their names, all owned
    // by this Mutter.
    const std::string socket = path("runtime/" + std::string(kMutterDisplay));
    bool up = waitUntil(
        [&] {
            if (!socketAccepts(socket)) {
                return false;
            }
            for (const auto& name : kMutterNames) {
                auto owner = detail::ownerPid(busAddress, name, kCallTimeout);
                if (!owner || *owner != mutter.pid) {
                    return false;
                }
            }
            return true;
        },
        &mutter, "its Wayland socket and its D-Bus names", error);
    if (up) {
        waylandDisplay = kMutterDisplay;
    }
    return up;
}

bool DesktopSession::State::stopMutter() {
    waylandDisplay.clear();
    return stop(mutter);
}

}  // namespace orv::testing
