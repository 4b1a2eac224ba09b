// The one output routine of orv-actuate: every line it writes goes through `emit`.
#pragma once

#include "common/json_line.h"

namespace orv::actuate {

enum class EmitResult {
    written,      // the line is on the output
    skipped,      // the object cannot be serialised; nothing was written
    outputClosed  // the output is gone (broken pipe or another write error)
};

// Writes `object` as one compact UTF-8 JSON line to `fd`, completely, before returning;
// on a non-blocking descriptor that is full it waits until the reader takes more. The
// descriptor is written directly, so there is nothing left to flush.
EmitResult emit(int fd, const Json& object);

}  // namespace orv::actuate
