#include "listen/capture/pulseaudio/pulseaudio_error.h"

#include <pulse/error.h>

namespace orv::listen::pulseaudio {

PlatformError pulseAudioError(int code, const std::string& what) {
    PlatformError error;
    error.domain = PULSEAUDIO_ERROR_DOMAIN;
    error.code = code;
    error.localizedDescription = what;
    if (code != 0) {
        const char* text = pa_strerror(code);
        error.localizedDescription += std::string(": ") + (text ? text : "unknown error");
    }
    error.fullDescription = "Error Domain=" + error.domain + " Code=" + std::to_string(code) +
                            " \"" + error.localizedDescription +
                            "\" UserInfo={NSLocalizedDescription=" + error.localizedDescription +
                            "}";
    return error;
}

}  // namespace orv::listen::pulseaudio
