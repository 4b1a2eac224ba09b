// Errors of the PipeWire back end: domain "PipeWire", a negative errno as the code where
// there is one, and a readable description.
#pragma once

#include <cstdint>
#include <string>

#include "listen/capture/capture_service.h"

namespace orv::listen::pipewire {

inline constexpr const char* PIPEWIRE_ERROR_DOMAIN = "PipeWire";

// `what` says what failed; the errno's text is appended when `code` is a negative errno.
PlatformError pipeWireError(int code, const std::string& what);

// Whether an error event of the core (`id` the object it is about, `res` a negative
// errno) means that the connection to the daemon has failed, which ends the capture.
//
// Errors about one object (id not the core's) reach that object's proxy as well: a
// refused link, a client that went away; the capture node's own failure ends it
// through the node's state. On the core itself, -ENOENT is the daemon's answer to a
// message for an object it no longer has ("unknown resource N op:M"): a link or a
// bound client destroyed by us while the daemon was already removing it, which a
// target that opens and closes streams fast makes routine. Everything else said of the
// core (the connection lost, -EPIPE; a protocol error; access refused) is the
// connection failing. PipeWire's own stream and filter objects likewise treat only the
// core's errors as the end of the connection.
bool coreErrorEndsConnection(std::uint32_t id, int res);

}  // namespace orv::listen::pipewire
