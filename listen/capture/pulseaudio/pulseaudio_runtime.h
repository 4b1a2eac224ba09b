// The consent check of the PulseAudio back end: the user's server accepts us.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/pinned_socket_path.h"

namespace orv::listen::pulseaudio {

// The server libpulse is given: the first of `socketPaths` (the unix-socket entries of
// $PULSE_SERVER, else $XDG_RUNTIME_DIR/pulse/native) whose listener the kernel says
// (SO_PEERCRED, through a connection that cannot block, closed at once) runs as this
// process's user, pinned (common/pinned_socket_path.h) so that the connection libpulse
// makes later reaches that same listener. Nothing when there is none: a server reached
// over TCP, or named only in libpulse's own configuration, is never connected to, since
// whose its streams are cannot be checked; nor is another user's server, nor a socket in
// a folder where another user could swap it.
struct ServerAddress {
    PinnedSocketPath socket;
    // "unix:PATH", for libpulse; it reaches the listener only while `socket` lives.
    std::string address() const { return "unix:" + socket.path(); }
};
std::optional<ServerAddress> serverAddress(const std::vector<std::string>& socketPaths);

// Whether the PulseAudio server of this session (serverAddress) accepts a connection
// from this process and gets it ready within a short bound. Never starts a server.
bool serverAcceptsConnection();

// The name libpulse uses for this process's connections, for the server's lists.
inline constexpr const char* CLIENT_NAME = "orv-listen";

}  // namespace orv::listen::pulseaudio
