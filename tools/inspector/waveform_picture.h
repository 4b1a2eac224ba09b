// The picture of a stream: its waveform, with the speech segments shaded.
#pragma once

#include <span>

#include "tools/inspector/png_writer.h"
#include "tools/inspector/stream_content.h"

namespace orv::inspect {

struct PictureSize {
    int width = 1200;
    int height = 240;
};

// Time runs left to right over all captures end to end, with a grid line and its number
// every second (longer every five) and a red line where a new capture begins. Each
// column shows the smallest and the largest sample of its stretch of time, scaled so
// that the loudest sample reaches nine tenths of the way to the edge. Segments are shaded over
// their time span.
Image drawWaveform(const StreamContent& content, std::span<const SpeechSegment> segments,
                   PictureSize size);

}  // namespace orv::inspect
