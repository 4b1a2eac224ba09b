// The X server (Xvfb), its monitor layout and the optional window manager.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tests/harness/process.h"
#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

// A window manager that runs names its check window on the root
// (_NET_SUPPORTING_WM_CHECK); openbox sets it once it manages the screen.
bool windowManagerAnswers(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(connection)) {
        const char* name = "_NET_SUPPORTING_WM_CHECK";
        auto atomCookie = xcb_intern_atom(connection, 1, std::strlen(name), name);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        if (atom && atom->atom != XCB_ATOM_NONE && screen) {
            auto cookie =
                xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1);
            xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
            found = reply && xcb_get_property_value_length(reply) == 4;
            free(reply);
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return found;
}

// Display numbers of harness sessions start here. Servers that pick their own number
// (-displayfd without one) take the lowest free one, so a session that stops its server
// would lose its number to them before it starts the next one; up here they never reach.
constexpr int kFirstDisplay = 100;
constexpr int kDisplayCandidates = 400;

bool serverListening(int display) {
    std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract name (leading NUL) is the one X servers on Linux always bind.
    std::memcpy(address.sun_path + 1, name.c_str(), name.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    bool listening = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return listening || socketAccepts(name);
}

// Claims a display number for the whole session: an flock on a file of our own, which
// other sessions respect and which ends with this process, whatever way it ends.
bool claimDisplayNumber(int* number, int* lockFd, std::string* error) {
    std::string folder = "/tmp/orv-x-displays";
    mkdir(folder.c_str(), 01777);
    chmod(folder.c_str(), 01777);  // shared by all users, like /tmp/.X11-unix
    for (int display = kFirstDisplay; display < kFirstDisplay + kDisplayCandidates; ++display) {
        std::string path = folder + "/" + std::to_string(display);
        // Read-only is enough for flock, so files another user created serve everyone.
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && !serverListening(display)) {
            *number = display;
            *lockFd = fd;
            return true;
        }
        close(fd);
    }
    *error = "no free display number between " + std::to_string(kFirstDisplay) + " and " +
             std::to_string(kFirstDisplay + kDisplayCandidates - 1);
    return false;
}

}  // namespace

bool DesktopSession::State::launchX(std::string* error) {
    if (displayLockFd < 0 && !claimDisplayNumber(&displayNumber, &displayLockFd, error)) {
        return false;
    }
    std::vector<std::string> argv = {"Xvfb", ":" + std::to_string(displayNumber)};
    int width = options.width, height = options.height;
    argv.insert(argv.end(), {"-displayfd", "3", "-screen", "0",
                             std::to_string(width) + "x" + std::to_string(height) + "x24",
                             "-nolisten", "tcp", "+extension", "RANDR", "-noreset"});
    if (!launch(xserver, argv, false, &xReadyFd, error)) {
        return false;
    }
    display = ":" + std::to_string(displayNumber);
    return true;
}

bool DesktopSession::State::finishX(std::string* error) {
    // Xvfb writes the display number once it accepts connections.
    int readyFd = std::exchange(xReadyFd, -1);
    if (!readReadyLine(xserver, readyFd, error)) {
        return false;
    }
    int width = options.width, height = options.height;

    // Xvfb has one monitor and no primary one: split and mark it as asked.
    int count = std::max(1, options.monitors);
    if (count == 1 && options.primaryMonitor &&
        !runTool({"xrandr", "--output", "screen", "--primary"}, error)) {
        return false;
    }
    for (int i = 0; count > 1 && i < count; ++i) {
        int x = width * i / count, w = width * (i + 1) / count - x;
        std::string name = "orv-" + std::to_string(i);
        if (i == 0 && options.primaryMonitor) {
            name = "*" + name;
        }
        // Millimetres as at 96 dots per inch.
        std::string geometry = std::to_string(w) + "/" + std::to_string(w * 254 / 960) + "x" +
                               std::to_string(height) + "/" + std::to_string(height * 254 / 960) +
                               "+" + std::to_string(x) + "+0";
        if (!runTool({"xrandr", "--setmonitor", name, geometry, i == 0 ? "screen" : "none"},
                     error)) {
            return false;
        }
    }
    if (options.windowManager) {
        if (!launch(windowManager, {"openbox", "--sm-disable"}, true, nullptr, error)) {
            return false;
        }
        if (!waitUntil([&] { return windowManagerAnswers(display); }, &windowManager,
                       "openbox to manage the screen", error)) {
            return false;
        }
    }
    return true;
}

bool DesktopSession::State::stopX() {
    // A paused server would take SIGTERM only once it runs again.
    if (xserver.running() && detail::processState(xserver.pid) == 'T') {
        ::kill(xserver.pid, SIGCONT);
    }
    // The display name and number stay: clients keep trying it and find the next server.
    return stop(windowManager) && stop(xserver);
}

bool DesktopSession::State::signalX(int signal, bool stopped) {
    if (!xserver.running()) {
        lastError = "the X server is not running";
        return false;
    }
    if (::kill(xserver.pid, signal) != 0) {
        lastError = "cannot signal the X server: " + std::string(std::strerror(errno));
        return false;
    }
    return waitUntil([&] { return (detail::processState(xserver.pid) == 'T') == stopped; },
                     &xserver, stopped ? "the X server to stop" : "the X server to run again",
                     &lastError);
}

}  // namespace orv::testing
