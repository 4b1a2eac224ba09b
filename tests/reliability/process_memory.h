// The memory of a running process, from /proc/PID/status.
#pragma once

#include <sys/types.h>

namespace orv::reliability {

// VmRSS: resident now, in KiB; -1 when it cannot be read.
long residentKiB(pid_t pid);
// VmHWM: the peak resident set since the program started (exec), in KiB; -1 likewise.
long peakResidentKiB(pid_t pid);

}  // namespace orv::reliability
