// Starting and stopping processes by pid, with bounded waits. Internal to the harness.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orv::testing::detail {

// In the child, `source` becomes descriptor `target` (0, 1, 2, 3, ...).
struct FdMapping {
    int source;
    int target;
};

struct LaunchRequest {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH
    std::vector<std::string> env;   // exactly the child's environment
    // Descriptors the child gets; 0, 1 and 2 not named here are shared with this process.
    // Every other descriptor is closed in the child.
    std::vector<FdMapping> fds;
    // Daemons get a process group of their own, so that a terminal's Ctrl-C reaches only
    // the command and the harness tears them down in order.
    bool newProcessGroup = false;
    // Run in the forked child instead of executing argv; the child exits with its result.
    // It keeps the parent's signal dispositions and descriptors, except those named in
    // closeInChild and the sources of `fds`.
    std::function<int()> body{};
    std::vector<int> closeInChild{};
};

// fork + exec (or fork + body). The child dies with the calling thread (PR_SET_PDEATHSIG), starts
// with no blocked signals and default dispositions. -1 and the reason in *error when the program
// cannot be started.
pid_t launch(const LaunchRequest& request, std::string* error);

// Waits at most `timeout` for our child `pid` to end and reaps it; true and its status.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status);

// SIGTERM, up to `grace` for it to end, then SIGKILL and up to two more seconds. Reaps
// our own children; for other processes (services a bus activated) waits until they have
// ended. True when the process is gone.
bool stopProcess(pid_t pid, bool ownChild, std::chrono::milliseconds grace);

// True when no process has this pid or it has ended (a zombie).
bool processGone(pid_t pid);

// The state letter /proc/PID/stat gives ('R', 'S', 'T' for stopped, 'Z', ...); 0 when
// it cannot be read.
char processState(pid_t pid);

// Direct children of `parent`, read from /proc.
std::vector<pid_t> childrenOf(pid_t parent);

// Drops what readLine() kept of `fd` beyond the lines it returned; for a descriptor about
// to be closed, so that a later one with the same number starts clean.
void forgetLineBuffer(int fd);

// The last `lines` lines of a text file, for failure messages.
std::string fileTail(const std::string& path, int lines);

}  // namespace orv::testing::detail
