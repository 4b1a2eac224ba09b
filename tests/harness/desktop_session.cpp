#include "tests/harness/desktop_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/harness/process.h"
#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

// Sockets live under the folder and their paths must stay below 108 bytes.
std::string temporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp && std::strlen(tmp) < 48) {
        return tmp;
    }
    return "/tmp";
}

bool makeFolders(const std::string& root, std::string* error) {
    for (const char* sub : {"runtime", "config", "state", "cache", "logs"}) {
        std::string path = root + "/" + sub;
        if (mkdir(path.c_str(), 0700) != 0) {
            *error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The owner file of a live session is locked by the process that runs it; the kernel
// drops the lock when that process dies. A lock, unlike the pid written in the file, also
// speaks for owners in another pid namespace, whose pids mean nothing here.
int lockOwnerFile(const std::string& path, int extraFlags) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | extraFlags, 0600);
    if (fd < 0) {
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Folders of sessions whose process was killed before it could clean up (the daemons
// died with it). A folder without an owner file is being created or kept on purpose;
// one owned from another pid namespace is not ours to judge.
void removeAbandonedFolders(const std::string& root) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.path().filename().string().rfind("orv-session-", 0) != 0) {
            continue;
        }
        int fd = lockOwnerFile((entry.path() / "owner").string(), 0);
        if (fd >= 0) {
            std::filesystem::remove_all(entry.path(), ec);
            close(fd);
        }
    }
}

}  // namespace

DesktopSession::DesktopSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DesktopSession> DesktopSession::start(const SessionOptions& options,
                                                      std::string* error) {
    std::string local;
    std::string* reason = error ? error : &local;
    auto state = std::make_unique<State>();
    state->options = options;
    if (!options.mutterMonitors.empty()) {
        state->options.audio = true;
    }
    if (state->options.accessibility || state->options.audio) {
        state->options.dbus = true;
    }
    removeAbandonedFolders(temporaryRoot());
    std::string pattern = temporaryRoot() + "/orv-session-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *reason =
            "cannot create a session folder under " + temporaryRoot() + ": " + std::strerror(errno);
        return nullptr;
    }
    state->directory = pattern;
    state->ownerLock = OwnedDescriptor(lockOwnerFile(state->path("owner"), O_CREAT | O_EXCL));
    if (state->ownerLock.get() < 0) {
        *reason = "cannot lock " + state->path("owner") + ": " + std::strerror(errno);
        return nullptr;
    }
    // The lock alone marks the session as live; the pid is for a reader of the folder.
    std::string ownerPid = std::to_string(getpid()) + "\n";
    [[maybe_unused]] auto written = write(state->ownerLock.get(), ownerPid.data(), ownerPid.size());
    const SessionOptions& wanted = state->options;
    bool up = makeFolders(state->directory, reason) && (!wanted.x11 || state->launchX(reason)) &&
              (!wanted.dbus || state->startBus(reason)) &&
              (!wanted.audio || state->launchAudio(reason)) &&
              (!wanted.pulseAudio || state->launchPulseAudio(reason)) &&
              (!wanted.x11 || state->finishX(reason)) &&
              (!wanted.sway || state->startSway(reason)) &&
              (!wanted.accessibility || state->startAccessibility(reason)) &&
              (!wanted.audio || state->finishAudio(reason)) &&
              (!wanted.pulseAudio || state->finishPulseAudio(reason)) &&
              (!wanted.kwin || state->startKwin(reason)) &&
              (wanted.mutterMonitors.empty() || state->startMutter(reason));
    if (!up) {
        state->stopAll();
        std::error_code ec;
        std::filesystem::remove(state->path("owner"), ec);
        *reason += "\n(session folder kept for its logs: " + state->directory + ")";
        return nullptr;
    }
    return std::unique_ptr<DesktopSession>(new DesktopSession(std::move(state)));
}

DesktopSession::~DesktopSession() {
    state_->stopAll();
    if (std::getenv("ORV_KEEP_SESSION")) {
        std::error_code ec;
        std::filesystem::remove(state_->path("owner"), ec);
        std::fprintf(stderr, "desktop session kept in %s\n", state_->directory.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(state_->directory, ec);
}

const std::string& DesktopSession::directory() const {
    return state_->directory;
}

const std::string& DesktopSession::display() const {
    return state_->display;
}

const std::string& DesktopSession::waylandDisplay() const {
    return state_->waylandDisplay;
}

std::vector<std::string> DesktopSession::environment() const {
    return state_->environment();
}

void DesktopSession::exportToThisProcess() {
    for (const auto& name : state_->removedVariables()) {
        unsetenv(name.c_str());
    }
    for (const auto& [name, value] : state_->variables()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

bool DesktopSession::stopX() {
    return state_->stopX();
}

bool DesktopSession::startX() {
    if (!state_->options.x11) {
        state_->lastError = "the session has no X server";
        return false;
    }
    if (state_->xserver.running()) {
        return true;
    }
    return state_->startX(&state_->lastError);
}

bool DesktopSession::pauseX() {
    return state_->signalX(SIGSTOP, true);
}

bool DesktopSession::resumeX() {
    return state_->signalX(SIGCONT, false);
}

bool DesktopSession::stopAudio() {
    return state_->stopAudio();
}

bool DesktopSession::startAudio() {
    if (state_->options.pulseAudio) {
        return state_->pulseAudio.running() || (state_->launchPulseAudio(&state_->lastError) &&
                                                state_->finishPulseAudio(&state_->lastError));
    }
    if (!state_->options.audio) {
        state_->lastError = "the session has no audio";
        return false;
    }
    if (state_->pipewire.running()) {
        return true;
    }
    // A wireplumber or pipewire-pulse left from an earlier stack is replaced.
    state_->stopAudio();
    return state_->startAudio(&state_->lastError);
}

bool DesktopSession::restartWirePlumber() {
    if (!state_->pipewire.running()) {
        state_->lastError = "the audio daemon is not running";
        return false;
    }
    return state_->stop(state_->wireplumber) && state_->startWirePlumber(&state_->lastError);
}

bool DesktopSession::stopAccessibilityBus() {
    return state_->stopAccessibility();
}

bool DesktopSession::startAccessibilityBus() {
    if (!state_->bus.running()) {
        state_->lastError = "the session has no bus";
        return false;
    }
    return state_->startAccessibility(&state_->lastError);
}

bool DesktopSession::xrandr(const std::vector<std::string>& args) {
    if (!state_->xserver.running()) {
        state_->lastError = "the X server is not running";
        return false;
    }
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return state_->runTool(argv, &state_->lastError);
}

bool DesktopSession::swaymsg(const std::vector<std::string>& args, std::string* output) {
    if (!state_->sway.running()) {
        state_->lastError = "the session has no sway";
        return false;
    }
    std::vector<std::string> argv = {"swaymsg", "-s", state_->swaySocket()};
    if (!args.empty() && args.front() != "-t" && args.front() != "-r") {
        argv.push_back("--");  // "output X position -1024 0" is no option
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return state_->runTool(argv, &state_->lastError, output);
}

std::vector<pid_t> DesktopSession::processes() const {
    std::vector<pid_t> pids;
    for (const Daemon* daemon :
         {&state_->xserver, &state_->windowManager, &state_->sway, &state_->bus, &state_->pipewire,
          &state_->wireplumber, &state_->pulse, &state_->pulseAudio, &state_->kwin, &state_->mutter}) {
        if (daemon->running()) {
            pids.push_back(daemon->pid);
        }
    }
    for (pid_t pid : state_->activatedProcesses()) {
        pids.push_back(pid);
    }
    return pids;
}

const std::string& DesktopSession::lastError() const {
    return state_->lastError;
}

}  // namespace orv::testing
