// The X server (Xvfb), its monitor layout and the optional window manager.
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>

#include "tests/harness/process.h"
#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

std::string lockFile(int display) {
    return "/tmp/.X" + std::to_string(display) + "-lock";
}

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

// Between stopX and startX a lock file of ours, naming this live process, keeps other
// servers started with -displayfd off the number.
bool holdDisplayNumber(int display) {
    std::string path = lockFile(display);
    unlink(path.c_str());  // a stale lock of the server that has just ended
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
        return false;
    }
    char text[16];
    int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    bool written = write(fd, text, length) == length;
    close(fd);
    return written;
}

}  // namespace

bool DesktopSession::State::startX(std::string* error) {
    std::vector<std::string> argv = {"Xvfb"};
    if (displayNumber >= 0) {
        argv.push_back(":" + std::to_string(displayNumber));
    }
    int width = options.width, height = options.height;
    argv.insert(argv.end(), {"-displayfd", "3", "-screen", "0",
                             std::to_string(width) + "x" + std::to_string(height) + "x24",
                             "-nolisten", "tcp", "+extension", "RANDR", "-noreset"});
    if (holdingDisplayLock) {
        unlink(lockFile(displayNumber).c_str());
        holdingDisplayLock = false;
    }
    int readyFd = -1;
    if (!launch(xserver, argv, false, &readyFd, error)) {
        return false;
    }
    // Xvfb writes the display number once it accepts connections.
    auto line = readReadyLine(xserver, readyFd, error);
    if (!line) {
        return false;
    }
    displayNumber = std::stoi(*line);
    display = ":" + *line;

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
    bool stopped = stop(windowManager) && stop(xserver);
    // The display name stays: clients keep trying it and find the next server there.
    if (stopped && displayNumber >= 0 && !holdingDisplayLock) {
        holdingDisplayLock = holdDisplayNumber(displayNumber);
    }
    return stopped;
}

}  // namespace orv::testing
