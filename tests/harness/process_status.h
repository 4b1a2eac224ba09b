// What /proc tells of a running process: its memory (/proc/PID/status), its name
// (/proc/PID/comm), the processor time it has used (/proc/PID/stat), its open file
// descriptors and whether one of its pipes is full (/proc/PID/fd).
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
// User plus system time the process has used so far, in seconds; -1 when unreadable.
double cpuSeconds(pid_t pid);
// Whether descriptor `fd` of the process is the pipe whose reading end this process holds
// as `readEnd`, and takes no more bytes: a writer on it would block (or get EAGAIN).
// Opens the pipe afresh through /proc/PID/fd.
bool pipeIsFull(pid_t pid, int fd, int readEnd);

}  // namespace orv::reliability
