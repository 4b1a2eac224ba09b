// Errors of the PulseAudio back end: domain "PulseAudio", libpulse's error number (PA_ERR_*)
// as the code, and a readable description.
#pragma once

#include <string>

#include "listen/capture/capture_service.h"

namespace orv::listen::pulseaudio {

inline constexpr const char* PULSEAUDIO_ERROR_DOMAIN = "PulseAudio";

// `what` says what failed; libpulse's text for `code` is appended when it is not 0.
PlatformError pulseAudioError(int code, const std::string& what);

}  // namespace orv::listen::pulseaudio
