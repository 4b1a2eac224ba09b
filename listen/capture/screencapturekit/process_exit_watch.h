// A watch on one process through the kernel (a kqueue exit filter): it follows that
// process, not its pid, so a process that later takes the same pid is not mistaken for it.
#pragma once

#include <cstdint>
#include <memory>

#include "listen/capture/running_applications.h"

namespace orv::listen::screencapturekit {

// A watch on `pid`; nothing when the kernel gives no queue. A process that has already
// gone when the watch is taken reads as ended.
std::unique_ptr<WatchedApplication> watchProcessExit(std::int32_t pid);

}  // namespace orv::listen::screencapturekit
