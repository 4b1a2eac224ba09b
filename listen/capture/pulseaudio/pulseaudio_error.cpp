#include "listen/capture/pulseaudio/pulseaudio_error.h"

#include <pulse/error.h>

#include "listen/capture/platform_error.h"

namespace orv::listen::pulseaudio {

PlatformError pulseAudioError(int code, const std::string& what) {
    std::string description = what;
    if (code != 0) {
        const char* text = pa_strerror(code);
        description += std::string(": ") + (text ? text : "unknown error");
    }
    return makePlatformError(PULSEAUDIO_ERROR_DOMAIN, code, description);
}

}  // namespace orv::listen::pulseaudio
