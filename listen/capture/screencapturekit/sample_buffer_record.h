// One CoreMedia audio sample buffer as the plain record the sample extraction reads.
#pragma once

#include <CoreMedia/CoreMedia.h>

#include "listen/capture/capture_service.h"

namespace orv::listen::screencapturekit {

// Reads the buffer's readiness, format, frame count and audio buffer list. The record's
// `storage` holds the retained block buffer that the data pointers point into.
AudioSampleBuffer sampleBufferRecord(CMSampleBufferRef sampleBuffer);

}  // namespace orv::listen::screencapturekit
