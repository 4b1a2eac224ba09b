// Connecting to a listening Unix stream socket without ever blocking on it.
//
// A blocking connect to a listener whose backlog is full waits until it accepts, which
// a wedged compositor or daemon never does; a non-blocking one answers EAGAIN at once.
// The kernel's word on who listens (SO_PEERCRED: the process that called listen()) is
// the only credential of the peer that counts.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace orv {

enum class SocketMode { blocking, nonBlocking };

// A descriptor connected to the socket at `path` (close-on-exec, in `mode` once
// connected), or -1 with the reason in *why (when given) and connect's errno kept.
int connectUnixSocket(const std::string& path, SocketMode mode, std::string* why = nullptr);

// The credentials the kernel recorded for the listener `fd` is connected to.
std::optional<ucred> peerCredentials(int fd);

// connectUnixSocket, kept only when the listener runs as this process's user; the
// listener's credentials in *peer (when given). On failure errno is connect's, or
// EACCES when another user listens.
int connectOwnUsersSocket(const std::string& path, SocketMode mode, ucred* peer = nullptr,
                          std::string* why = nullptr);

}  // namespace orv
