// What /proc tells of a running process: its memory (/proc/PID/status), its name
// (/proc/PID/comm) and its open file descriptors (/proc/PID/fd).
#pragma once

#include <sys/types.h>

#include <string>

namespace orv::reliability {

// VmRSS: resident now, in KiB; -1 when it cannot be read.
long residentKiB(pid_t pid);
// VmHWM: the peak resident set since the program started (exec), in KiB; -1 likewise.
long peakResidentKiB(pid_t pid);
// The process's command name ("pipewire", "Xvfb"); empty when it cannot be read.
std::string processName(pid_t pid);
// The number of file descriptors the process has open; -1 when it cannot be read.
int openFileDescriptors(pid_t pid);

}  // namespace orv::reliability
