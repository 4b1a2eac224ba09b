// The protocol code for an error with which the capture service stopped a stream.
#pragma once

#include <string>
#include <string_view>

#include "listen/capture/capture_service.h"

namespace orv::listen {

// Errors of any domain other than kCaptureErrorDomain give "STREAM_FAILED". Within it:
// -3801 user declined and -3803 missing entitlements give "PERMISSION_DENIED"; -3804,
// -3805 (application connection invalid, interrupted), -3806 (no matching application
// context) and -3815 (no capture source) give "SOURCE_GONE"; -3817 user stopped gives
// "USER_STOPPED"; -3818, -3819 (audio capture failed to start, to stop) give
// "AUDIO_CAPTURE_FAILED"; every other code gives "STREAM_FAILED". Pure.
//
// Defined here rather than in a source file of the capture library because the audio
// library's TapOutput, the stream's delegate, needs it and the capture library already
// depends on the audio library.
inline std::string streamErrorCode(const PlatformError& error) {
    if (error.domain != std::string_view(kCaptureErrorDomain)) {
        return "STREAM_FAILED";
    }
    switch (error.code) {
        case -3801:
        case -3803:
            return "PERMISSION_DENIED";
        case -3804:
        case -3805:
        case -3806:
        case -3815:
            return "SOURCE_GONE";
        case -3817:
            return "USER_STOPPED";
        case -3818:
        case -3819:
            return "AUDIO_CAPTURE_FAILED";
        default:
            return "STREAM_FAILED";
    }
}

}  // namespace orv::listen
