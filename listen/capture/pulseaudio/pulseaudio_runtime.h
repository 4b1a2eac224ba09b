// The consent check of the PulseAudio back end: the user's server accepts us.
#pragma once

#include <string>

namespace orv::listen::pulseaudio {

// Whether the PulseAudio server of this session ($PULSE_SERVER, else the user's runtime
// folder) accepts a connection from this process and gets it ready within a short
// bound. Never starts a server.
bool serverAcceptsConnection();

// The name libpulse uses for this process's connections, for the server's lists.
inline constexpr const char* CLIENT_NAME = "orv-listen";

}  // namespace orv::listen::pulseaudio
