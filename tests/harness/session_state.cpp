#include "tests/harness/session_state.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "tests/harness/process.h"

extern char** environ;

namespace orv::testing {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> DesktopSession::State::variables() const {
    std::map<std::string, std::string> vars = {
        {"XDG_RUNTIME_DIR", path("runtime")},
        {"XDG_CONFIG_HOME", path("config")},
        {"XDG_STATE_HOME", path("state")},
        {"XDG_CACHE_HOME", path("cache")},
        {"PIPEWIRE_RUNTIME_DIR", path("runtime")},
        {"PULSE_SERVER", "unix:" + path("runtime/pulse/native")},
        {"PULSE_RUNTIME_PATH", path("runtime/pulse")},
        {"ORV_SESSION_DIR", directory},
        // Without a bus of our own, a socket that does not exist: clients fail cleanly
        // instead of finding another session's bus or autolaunching one.
        {"DBUS_SESSION_BUS_ADDRESS",
         busAddress.empty() ? "unix:path=" + path("no-session-bus") : busAddress},
    };
    if (!display.empty()) {
        vars["DISPLAY"] = display;
        vars["XDG_SESSION_TYPE"] = "x11";
    }
    if (!waylandSocket.empty()) {
        vars["WAYLAND_DISPLAY"] = waylandSocket;
        vars["SWAYSOCK"] = swaySocket();
        vars["XDG_SESSION_TYPE"] = "wayland";
    }
    if (!waylandDisplay.empty()) {  // KWin's or Mutter's
        vars["WAYLAND_DISPLAY"] = waylandDisplay;
        if (display.empty()) {
            vars["XDG_SESSION_TYPE"] = "wayland";
        }
        if (kwin.running()) {
            vars["XDG_DATA_HOME"] = path("data");
        }
    }
    return vars;
}

std::vector<std::string> DesktopSession::State::removedVariables() const {
    // Variables that lead clients to the desktop this process runs in, or away from ours.
    std::vector<std::string> names = {"WAYLAND_DISPLAY",       "PIPEWIRE_REMOTE",
                                      "AT_SPI_BUS_ADDRESS",    "NO_AT_BRIDGE",
                                      "SESSION_MANAGER",       "DBUS_STARTER_ADDRESS",
                                      "DBUS_STARTER_BUS_TYPE", "GDK_BACKEND",
                                      "QT_QPA_PLATFORM",       "SWAYSOCK"};
    if (display.empty()) {
        names.insert(names.end(), {"DISPLAY"});
        if (waylandDisplay.empty()) {
            names.insert(names.end(), {"XDG_SESSION_TYPE"});
        }
    }
    return names;
}

std::vector<std::string> DesktopSession::State::environment(bool withDisplay) const {
    auto vars = variables();
    if (!withDisplay) {
        vars.erase("DISPLAY");
    }
    std::set<std::string> dropped;
    for (const auto& name : removedVariables()) {
        dropped.insert(name);
    }
    dropped.insert("DISPLAY");  // set again below when the child gets one
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        auto name = text.substr(0, text.find('='));
        if (!vars.count(name) && !dropped.count(name)) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : vars) {
        env.push_back(name + "=" + value);
    }
    return env;
}

pid_t DesktopSession::State::launchLogged(const std::string& logName,
                                          const std::vector<std::string>& argv, bool withDisplay,
                                          int pipeTarget, int* pipeReadEnd, std::string* error) {
    std::string log = path("logs/" + logName + ".log");
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipeFds[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {logFd, devNull, pipeFds[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    if (logFd < 0 || devNull < 0 || (pipeReadEnd && pipe2(pipeFds, O_CLOEXEC) != 0)) {
        *error = "cannot prepare " + argv[0] + ": " + std::strerror(errno);
        closeAll();
        return -1;
    }
    detail::LaunchRequest request{argv, environment(withDisplay), {{devNull, 0}}, true};
    if (pipeReadEnd) {
        request.fds.push_back({pipeFds[1], pipeTarget});
    }
    for (int target : {1, 2}) {
        if (!pipeReadEnd || target != pipeTarget) {
            request.fds.push_back({logFd, target});
        }
    }
    pid_t pid = detail::launch(request, error);
    closeAll();
    if (pipeReadEnd && pid < 0) {
        close(pipeFds[0]);
        pipeFds[0] = -1;
    }
    if (pipeReadEnd) {
        *pipeReadEnd = pipeFds[0];
    }
    return pid;
}

bool DesktopSession::State::launch(Daemon& daemon, const std::vector<std::string>& argv,
                                   bool withDisplay, int* readyFd, std::string* error) {
    daemon.pid = launchLogged(daemon.name, argv, withDisplay, 3, readyFd, error);
    return daemon.running();
}

std::optional<std::string> DesktopSession::State::readReadyLine(Daemon& daemon, int readyFd,
                                                                std::string* error) {
    auto line = readLine(readyFd, kReadyTimeout);
    detail::forgetLineBuffer(readyFd);
    close(readyFd);
    if (!line || line->empty()) {
        // End of file means the daemon has gone; otherwise it is still trying.
        *error = failure(daemon, "did not report that it is ready within " +
                                     std::to_string(kReadyTimeout.count()) + " s");
        return std::nullopt;
    }
    return line;
}

bool DesktopSession::State::waitUntil(const std::function<bool()>& ready, Daemon* daemon,
                                      const std::string& what, std::string* error) {
    auto deadline = Clock::now() + kReadyTimeout;
    auto interval = std::chrono::milliseconds(2);
    while (true) {
        if (ready()) {
            return true;
        }
        if (daemon && detail::waitForExit(daemon->pid, std::chrono::milliseconds(0), nullptr)) {
            daemon->pid = -1;
            *error = failure(*daemon, "exited while waiting for " + what);
            return false;
        }
        if (Clock::now() >= deadline) {
            *error = daemon ? failure(*daemon, "was not ready: " + what)
                            : "timed out waiting for " + what;
            return false;
        }
        std::this_thread::sleep_for(interval);
        interval = std::min(interval * 2, std::chrono::milliseconds(50));
    }
}

std::string DesktopSession::State::failure(const Daemon& daemon, const std::string& what) const {
    return daemon.name + " " + what + "; its log is " + logPath(daemon) + ", ending:\n" +
           detail::fileTail(logPath(daemon), 15);
}

bool DesktopSession::State::stop(Daemon& daemon) {
    if (!daemon.running()) {
        return true;
    }
    bool gone = detail::stopProcess(daemon.pid, true, kStopGrace);
    if (gone) {
        daemon.pid = -1;
    } else {
        lastError = daemon.name + " (pid " + std::to_string(daemon.pid) + ") did not end";
    }
    return gone;
}

bool DesktopSession::State::runTool(const std::vector<std::string>& argv, std::string* error,
                                    std::string* output) {
    Daemon tool{"tools"};
    ChildProcess child;  // kills and reaps the tool on every early return
    child.pid = launchLogged(tool.name, argv, true, 1, output ? &child.stdoutFd : nullptr, error);
    if (child.pid < 0) {
        return false;
    }
    auto deadline = Clock::now() + kReadyTimeout;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    if (output) {
        output->clear();
        while (auto line = readLine(child.stdoutFd, left())) {
            *output += *line + "\n";
        }
    }
    int status = 0;
    if (!child.waitExit(left(), &status)) {
        *error = argv[0] + " did not finish within " + std::to_string(kReadyTimeout.count()) + " s";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = argv[0] + " failed (status " + std::to_string(status) + "); its log is " +
                 logPath(tool) + ", ending:\n" + detail::fileTail(logPath(tool), 10);
        return false;
    }
    return true;
}

bool socketAccepts(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

void DesktopSession::State::stopAll() {
    if (xReadyFd >= 0) {
        close(xReadyFd);
        xReadyFd = -1;
    }
    stop(kwin);
    waylandDisplay.clear();
    stopMutter();  // a client of the audio daemon
    stopAudio();
    auto activated = activatedProcesses();
    stopAccessibility();
    // Other services the session bus started (dconf for GTK applications, ...).
    for (pid_t pid : activated) {
        detail::stopProcess(pid, false, kStopGrace);
    }
    stop(bus);
    busAddress.clear();
    stopSway();
    stopX();
    if (displayLockFd >= 0) {
        close(displayLockFd);  // releases the display number
        displayLockFd = -1;
    }
}

}  // namespace orv::testing
