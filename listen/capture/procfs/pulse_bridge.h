// The kernel's evidence about the PulseAudio bridge (pipewire-pulse) and its clients, for
// the rule in stream_owner.h. The bridge is the process that holds the listening socket
// bound to the PulseAudio server's path; it may have inherited that socket (systemd
// socket activation), so the socket is found in the kernel's unix socket table and then
// among the descriptors of the process in question, never by asking who connected.
// Each question reads the socket table once and /proc of the named processes only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "listen/capture/procfs/stream_owner.h"

namespace orv::listen::procfs {

// The paths the PulseAudio server of this session listens on: the "unix:/PATH" and
// "/PATH" entries of $PULSE_SERVER when it is set (a server reached otherwise cannot be
// checked and gives none), else $XDG_RUNTIME_DIR/pulse/native. Null stands for unset.
std::vector<std::string> pulseSocketPaths(const char* pulseServer, const char* runtimeDir);

// The same from this process's environment, each path also as its canonical form.
std::vector<std::string> pulseSocketPathsOfThisSession();

// Whether the process holds a listening socket bound to one of `paths`.
bool servesPulseSocket(std::int32_t pid, const std::vector<std::string>& paths);

// The pid of the PulseAudio server listening on one of `paths`, as the kernel gives it:
// the peer credentials (SO_PEERCRED) of a connection of our own, opened without
// blocking and closed at once, taken only when that process holds the listening socket.
// Nothing when no path accepts or the process does not (a socket that systemd holds for
// an activated server shows systemd).
std::optional<std::int32_t> pulseServerPid(const std::vector<std::string>& paths);

// What the kernel says for the decision on `client`: whether its checked pid is the
// bridge and, when it is, what the claimed process is and holds.
OwnerEvidence gatherOwnerEvidence(const ClientClaims& client,
                                  const std::vector<std::string>& paths);

}  // namespace orv::listen::procfs
