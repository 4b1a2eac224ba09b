// KWin headless: the virtual back end on a Wayland socket of the session's own, with the
// .desktop files that let the programs under test use its fake input device.
//
// The installed kwin_wayland carries a file capability (cap_sys_resource) that a
// container's bounding set may lack, and exec then fails: the session runs a plain copy
// of the binary, which carries none. The copy keeps the name, since KWin's own Qt
// platform plugin loads only into a program called kwin_wayland.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <wayland-client.h>

#include "common/desktop/kwin/wayland_display.h"
#include "common/desktop/kwin/xdg_output_monitors.h"
#include "tests/harness/kwin_outputs.h"
#include "tests/harness/process.h"
#include "tests/harness/session_bus.h"
#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

constexpr const char* kKwinBinary = "/usr/bin/kwin_wayland";
constexpr std::chrono::seconds kCallTimeout{5};

bool writeDesktopFiles(const DesktopSession::State& state, const KwinOptions& options,
                       std::string* error) {
    const std::string folder = state.path("data/applications");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        *error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    int index = 0;
    for (const std::string& program : options.fakeInputPrograms) {
        std::ofstream file(folder + "/orv-test-" + std::to_string(index++) + ".desktop");
        file << "[Desktop Entry]\nType=Application\nName=orv test program\nExec=" << program
             << "\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
        if (!file) {
            *error = "cannot write a .desktop file in " + folder;
            return false;
        }
    }
    return true;
}

// KWin accepts clients before its outputs are laid out: ready once every output it was
// asked for has a size, and the corner it was moved to when positions were given.
bool outputsLaidOut(const std::string& socketPath, int outputs,
                    const std::vector<OutputPosition>& positions = {}) {
    wl_display* display = desktop::kwin::connectWaylandSocket(socketPath);
    if (!display) {
        return false;
    }
    const auto monitors = desktop::kwin::readCompositorMonitors(display);
    wl_display_disconnect(display);
    if (!monitors || int(monitors->size()) != outputs) {
        return false;
    }
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& frame = (*monitors)[i].frame;
        if (frame.width <= 0 || frame.height <= 0 || (*monitors)[i].pixelsWide == 0 ||
            (i < positions.size() && (frame.x != positions[i].x || frame.y != positions[i].y))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool DesktopSession::State::startKwin(std::string* error) {
    const KwinOptions& options = *this->options.kwin;
    const std::string copy = path("kwin/kwin_wayland");
    std::error_code ec;
    std::filesystem::create_directories(path("kwin"), ec);
    std::filesystem::copy_file(kKwinBinary, copy, ec);
    if (ec || chmod(copy.c_str(), 0755) != 0) {
        *error = "cannot copy " + std::string(kKwinBinary) + " to " + copy + ": " +
                 (ec ? ec.message() : std::strerror(errno));
        return false;
    }
    if (!writeDesktopFiles(*this, options, error)) {
        return false;
    }
    // The name is unique to the session folder; clients find it under XDG_RUNTIME_DIR.
    const std::string socket = "orv-kwin-" + std::filesystem::path(directory).filename().string();
    waylandDisplay = socket;
    // KWin reads the .desktop files through the service cache of XDG_CACHE_HOME.
    if (!runTool({"kbuildsycoca5", "--noincremental"}, error)) {
        waylandDisplay.clear();
        return false;
    }
    // KWin itself must not connect to a compositor: it gets the session without ours.
    waylandDisplay.clear();
    auto env = environment(false);
    waylandDisplay = socket;
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_DATA_HOME=" + path("data"));
    const std::string log = logPath(kwin);
    std::FILE* logFile = std::fopen(log.c_str(), "a");
    if (!logFile) {
        *error = "cannot open " + log;
        return false;
    }
    const int logFd = fileno(logFile);
    detail::LaunchRequest request{
        {copy, "--virtual", "--no-lockscreen", "--width", std::to_string(this->options.width),
         "--height", std::to_string(this->options.height), "--output-count",
         std::to_string(options.outputs), "--socket", socket},
        env,
        {{logFd, 1}, {logFd, 2}},
        true,
        {},
        {}};
    kwin.pid = detail::launch(request, error);
    std::fclose(logFile);
    if (!kwin.running()) {
        waylandDisplay.clear();
        return false;
    }
    const std::string socketPath = path("runtime/" + socket);
    if (!waitUntil(
            [&] {
                return socketAccepts(socketPath) && outputsLaidOut(socketPath, options.outputs);
            },
            &kwin,
            "its socket " + socketPath + " to list " + std::to_string(options.outputs) +
                " laid-out outputs",
            error)) {
        stop(kwin);
        waylandDisplay.clear();
        return false;
    }
    // Scripts are loaded over the session bus: KWin must own its name there first.
    if (this->options.dbus &&
        !waitUntil(
            [&] { return detail::ownerPid(busAddress, "org.kde.KWin", kCallTimeout) == kwin.pid; },
            &kwin, "its name org.kde.KWin on the session bus", error)) {
        stop(kwin);
        waylandDisplay.clear();
        return false;
    }
    if (!options.positions.empty() &&
        !(detail::placeKwinOutputs(socketPath, options.positions, error) &&
          waitUntil([&] { return outputsLaidOut(socketPath, options.outputs, options.positions); },
                    &kwin, "its outputs to move where they were placed", error))) {
        stop(kwin);
        waylandDisplay.clear();
        return false;
    }
    return true;
}

}  // namespace orv::testing
