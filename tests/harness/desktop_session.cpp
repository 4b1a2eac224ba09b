#include "tests/harness/desktop_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Folders of sessions whose process was killed before it could clean up (the daemons
// died with it). A folder without an owner file is being created or kept on purpose.
void removeAbandonedFolders(const std::string& root) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.path().filename().string().rfind("orv-session-", 0) != 0) {
            continue;
        }
        std::ifstream owner(entry.path() / "owner");
        long pid = 0;
        if (owner >> pid && detail::processGone(static_cast<pid_t>(pid))) {
            std::filesystem::remove_all(entry.path(), ec);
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
    std::ofstream(state->path("owner")) << getpid() << "\n";
    const SessionOptions& wanted = state->options;
    bool up = makeFolders(state->directory, reason) && (!wanted.x11 || state->launchX(reason)) &&
              (!wanted.dbus || state->startBus(reason)) &&
              (!wanted.audio || state->launchAudio(reason)) &&
              (!wanted.x11 || state->finishX(reason)) &&
              (!wanted.accessibility || state->startAccessibility(reason)) &&
              (!wanted.audio || state->finishAudio(reason)) &&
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

bool DesktopSession::stopAudio() {
    return state_->stopAudio();
}

bool DesktopSession::startAudio() {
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

std::vector<pid_t> DesktopSession::processes() const {
    std::vector<pid_t> pids;
    for (const Daemon* daemon : {&state_->xserver, &state_->windowManager, &state_->bus,
                                 &state_->pipewire, &state_->wireplumber, &state_->pulse,
                                 &state_->mutter}) {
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
