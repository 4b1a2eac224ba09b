#include "common/pipewire/pipewire_client.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/unix_socket.h"

namespace orv::pipewire {
namespace {

constexpr const char* DEFAULT_REMOTE = "pipewire-0";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A name of a socket in the runtime folder: no path, no "scheme:" address, no list.
bool isPlainName(const std::string& remote) {
    return remote.find_first_of("/:") == std::string::npos && remote.front() != '[' &&
           remote != "." && remote != "..";
}

}  // namespace

void ensurePipeWire() {
    static std::once_flag once;
    std::call_once(once, [] {
        pw_init(nullptr, nullptr);
        pw_log_set_level(SPA_LOG_LEVEL_NONE);
    });
}

DaemonEnvironment daemonEnvironmentOfThisProcess() {
    return {variable("PIPEWIRE_RUNTIME_DIR"), variable("XDG_RUNTIME_DIR"),
            variable("PIPEWIRE_REMOTE")};
}

std::string daemonSocketPath(const DaemonEnvironment& environment, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    const std::string& remote = environment.remote;
    if (!remote.empty() && remote.front() == '/') {
        return remote;
    }
    if (!remote.empty() && !isPlainName(remote)) {
        reason =
            "PIPEWIRE_REMOTE is neither a socket name nor an absolute path; other "
            "transports and relative paths are not connected to";
        return "";
    }
    const std::string& folder =
        environment.runtimeDir.empty() ? environment.xdgRuntimeDir : environment.runtimeDir;
    if (folder.empty() || folder.front() != '/') {
        reason =
            "no absolute runtime folder (PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR) names "
            "the daemon's socket";
        return "";
    }
    return folder + "/" + (remote.empty() ? DEFAULT_REMOTE : remote);
}

int connectOwnDaemonSocket(const DaemonEnvironment& environment, std::string* why) {
    const std::string path = daemonSocketPath(environment, why);
    if (path.empty()) {
        errno = EACCES;
        return -1;
    }
    // Non-blocking, as libpipewire makes its own: it never waits on the socket.
    return connectOwnUsersSocket(path, SocketMode::nonBlocking, nullptr, why);
}

pw_core* connectOwnDaemon(pw_context* context, std::string* why) {
    const int fd = connectOwnDaemonSocket(daemonEnvironmentOfThisProcess(), why);
    if (fd < 0) {
        return nullptr;
    }
    // The core owns the descriptor from here. When it cannot be made (no memory),
    // libpipewire may or may not have closed it already; it is left alone rather than
    // risk closing a descriptor another thread has been given since.
    pw_core* core = pw_context_connect_fd(context, fd, nullptr, 0);
    if (core == nullptr && why) {
        *why = "the PipeWire client could not take the daemon's socket";
    }
    return core;
}

}  // namespace orv::pipewire
