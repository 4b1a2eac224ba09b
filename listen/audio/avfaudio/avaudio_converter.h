// The streaming converter of the program on macOS: AVFAudio's AVAudioConverter, 32-bit
// float mono in, 16-bit signed mono out, at its high rate-conversion quality. This file
// also gives the program's defaultConverterFactory() and defaultConverterName().
#pragma once

#include <memory>

#include "listen/audio/streaming_converter.h"

namespace orv::listen::avfaudio {

// Nothing when AVFAudio makes no format or no converter for these rates.
std::unique_ptr<StreamingConverter> makeAvAudioConverter(double sourceRate, double targetRate);

}  // namespace orv::listen::avfaudio
