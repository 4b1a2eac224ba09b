// The protocol code for an error with which the capture service stopped a stream.
#pragma once

#include <string>
#include <string_view>

#include "listen/capture/capture_service.h"

namespace orv::listen {

// Errors of any domain other than CAPTURE_ERROR_DOMAIN give "STREAM_FAILED". Within it:
// -3801 user declined and -3803 missing entitlements give "PERMISSION_DENIED"; -3804,
// -3805 (application connection invalid, interrupted), -3806 (no matching application
// context) and -3815 (no capture source) give "SOURCE_GONE"; -3817 user stopped gives
// "USER_STOPPED"; -3818, -3819 (audio capture failed to start, to stop) give
// "AUDIO_CAPTURE_FAILED"; every other code gives "STREAM_FAILED". Pure.
std::string streamErrorCode(const PlatformError& error);

}  // namespace orv::listen
