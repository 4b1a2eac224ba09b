// A platform error put together by a back end: its fields, and the full textual rendering
// (domain, code, description) that the capture session logs.
#pragma once

#include <cstdint>
#include <string>

#include "listen/capture/capture_service.h"

namespace orv::listen {

PlatformError makePlatformError(const std::string& domain, std::int64_t code,
                                const std::string& localizedDescription);

}  // namespace orv::listen
