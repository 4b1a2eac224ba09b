// Runs a program to its end as a host that writes everything at once would: the whole
// input goes out in one write() from a thread of its own while standard output and
// standard error are read to their end. A child that has not ended by the time limit is
// killed by its pid and the run says so.
//
// Peak memory is the child's VmHWM, read from /proc while it waits for more input after
// answering the last command. (wait4's ru_maxrss would not do: it counts the memory of
// this test process that the child had between fork and exec.)
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orv::reliability {

struct ProgramRun {
    std::string output;
    std::string errors;
    bool exited = false;    // ended by exit(), not by a signal
    int status = -1;        // the exit status when `exited`
    int signal = 0;         // the signal that ended it, if one did
    bool timedOut = false;  // killed at the time limit
    long peakKiB = -1;      // the child's peak resident set (VmHWM); -1 when not read
};

// Starts `argv` (argv[0] a path) with exactly `env`, feeds it `input`, and collects
// everything until it ends or `limit` has passed. Standard input is closed once a whole
// line of output containing `lastReply` has arrived, after reading the peak memory.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& input, const std::string& lastReply,
                      std::chrono::seconds limit);

// The output split at line feeds; a last piece without one is a line too.
std::vector<std::string> lines(const std::string& text);

}  // namespace orv::reliability
