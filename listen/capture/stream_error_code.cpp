#include "listen/capture/stream_error_code.h"

namespace orv::listen {

std::string streamErrorCode(const PlatformError& error) {
    if (error.domain != std::string_view(CAPTURE_ERROR_DOMAIN)) {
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
