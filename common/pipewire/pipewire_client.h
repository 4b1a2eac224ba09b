// The PipeWire client set-up of every back end that speaks to the daemon: the library
// initialised once, and the connection to this user's daemon only.
//
// libpipewire left to itself connects wherever the environment points: PIPEWIRE_REMOTE
// may name any socket on the machine, a list of them, or another transport. Here the
// socket is chosen by this rule, and then connected without blocking and kept only when
// the kernel says (SO_PEERCRED) that its listener runs as this process's user:
//
// - PIPEWIRE_REMOTE unset or empty: "pipewire-0" in the runtime folder;
// - a plain name (no '/', no ':', not a "[...]" list): that name in the runtime folder;
// - an absolute path: that socket, wherever it is (a user may run their daemon
//   elsewhere; whose it is is what the kernel tells, not where it lies);
// - anything else (a relative path, a "scheme:" address, a list) is refused.
//
// The runtime folder is $PIPEWIRE_RUNTIME_DIR, else $XDG_RUNTIME_DIR, and must be an
// absolute path. libpipewire is then handed the connected descriptor
// (pw_context_connect_fd), never a name to look up itself.
#pragma once

#include <pipewire/pipewire.h>

#include <string>

namespace orv::pipewire {

// Initialises the library once and silences its own logging: back ends report only
// through the program's diagnostic lines.
void ensurePipeWire();

// The variables the rule reads; empty stands for unset.
struct DaemonEnvironment {
    std::string runtimeDir;     // PIPEWIRE_RUNTIME_DIR
    std::string xdgRuntimeDir;  // XDG_RUNTIME_DIR
    std::string remote;         // PIPEWIRE_REMOTE
};

DaemonEnvironment daemonEnvironmentOfThisProcess();

// The socket path the rule picks, or empty with the refusal in *why (when given).
std::string daemonSocketPath(const DaemonEnvironment& environment, std::string* why = nullptr);

// A descriptor connected to the daemon's socket (close-on-exec, non-blocking, as
// libpipewire makes its own), or -1 with the reason in *why (when given). Never blocks:
// a listener whose backlog is full counts as not reachable.
int connectOwnDaemonSocket(const DaemonEnvironment& environment, std::string* why = nullptr);

// A core of `context` connected over connectOwnDaemonSocket's descriptor for this
// process's environment, or null with the reason in *why (when given) and errno set
// (EACCES when the rule or the listener's user refused the socket).
pw_core* connectOwnDaemon(pw_context* context, std::string* why = nullptr);

}  // namespace orv::pipewire
