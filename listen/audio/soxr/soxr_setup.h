// Making a libsoxr converter from a SoxrSettings; shared by SoxrConverter and the
// benchmark, which also drives the library directly.
#pragma once

#include <soxr.h>

#include "listen/audio/soxr/soxr_converter.h"

namespace orv::listen {

// A mono converter from 32-bit float at `sourceRate` to `output` samples at `targetRate`,
// without dither, on the calling thread. Null, with `error` set, when the library refuses.
soxr_t createSoxr(double sourceRate, double targetRate, const SoxrSettings& settings,
                  soxr_datatype_t output, soxr_error_t* error);

}  // namespace orv::listen
