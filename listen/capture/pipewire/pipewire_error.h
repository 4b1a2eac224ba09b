// Errors of the PipeWire back end: domain "PipeWire", a negative errno as the code where
// there is one, and a readable description.
#pragma once

#include <string>

#include "listen/capture/capture_service.h"

namespace orv::listen::pipewire {

inline constexpr const char* kPipeWireErrorDomain = "PipeWire";

// `what` says what failed; the errno's text is appended when `code` is a negative errno.
PlatformError pipeWireError(int code, const std::string& what);

}  // namespace orv::listen::pipewire
