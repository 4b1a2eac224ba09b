// The sway compositor, headless: started as the unprivileged user 65534 (sway refuses to
// run as root) with a runtime folder of its own that the user owns, ready once its IPC
// socket answers and its Wayland socket accepts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/harness/process.h"
#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

constexpr uid_t kSwayUser = 65534;  // nobody
constexpr gid_t kSwayGroup = 65534;

// The Wayland socket sway created in its runtime folder (wayland-N, not the .lock).
std::string waylandSocketIn(const std::string& folder) {
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st {};
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos &&
                lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                found = folder + "/" + name;
            }
        }
        closedir(dir);
    }
    return found;
}

}  // namespace

bool DesktopSession::State::startSway(std::string* error) {
    const std::string runtime = path("wayland");
    // sway, as user 65534, must reach its folder and config through ours.
    if (chmod(directory.c_str(), 0711) != 0 ||
        (mkdir(runtime.c_str(), 0700) != 0 && errno != EEXIST) ||
        chown(runtime.c_str(), kSwayUser, kSwayGroup) != 0) {
        *error = "cannot prepare sway's runtime folder " + runtime + ": " + std::strerror(errno);
        return false;
    }
    const std::string config = runtime + "/config";
    {
        std::ofstream out(config);
        out << "xwayland disable\n"
            << "focus_follows_mouse no\n"
            << "output HEADLESS-1 resolution " << options.width << "x" << options.height
            << " position 0 0\n";
    }
    chown(config.c_str(), kSwayUser, kSwayGroup);
    const std::string log = logPath(sway);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || devNull < 0) {
        *error = "cannot open " + log + ": " + std::strerror(errno);
        for (int fd : {logFd, devNull}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return false;
    }
    // Nothing of a desktop this process may run in reaches sway: it would run nested.
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + runtime,
        "XDG_RUNTIME_DIR=" + runtime,        "XDG_CONFIG_HOME=" + runtime,
        "SWAYSOCK=" + swaySocket(),          "WLR_BACKENDS=headless",
        "WLR_LIBINPUT_NO_DEVICES=1",         "WLR_RENDERER=pixman"};
    // setpriv's own parent-death signal: changing the user clears the one the launcher
    // set, and sway must still die with the thread that started it.
    detail::LaunchRequest request{{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "--pdeathsig", "KILL", "sway", "-c", config},
                                  env,
                                  {{devNull, 0}, {logFd, 1}, {logFd, 2}},
                                  true};
    sway.pid = detail::launch(request, error);
    close(logFd);
    close(devNull);
    if (!sway.running()) {
        return false;
    }
    const bool ready = waitUntil(
        [&] {
            if (!socketAccepts(swaySocket())) {
                return false;
            }
            const std::string socket = waylandSocketIn(runtime);
            return !socket.empty() && socketAccepts(socket);
        },
        &sway, "its IPC and Wayland sockets to accept", error);
    if (!ready) {
        return false;
    }
    waylandSocket = waylandSocketIn(runtime);
    // The IPC answers once the outputs are configured.
    std::string version;
    return runTool({"swaymsg", "-s", swaySocket(), "-t", "get_version"}, error, &version);
}

bool DesktopSession::State::stopSway() {
    waylandSocket.clear();
    return stop(sway);
}

}  // namespace orv::testing
