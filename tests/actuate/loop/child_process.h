// Runs orv-actuate as a child process over pipes, as the host does: the whole input is
// written (then the input is closed), standard output and standard error are read to
// their end, and the exit status is collected. Every wait is bounded; a child that
// does not finish in time is killed by its pid.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orv::actuate::testing {

struct ChildRun {
    std::string output;
    std::string errors;
    bool exited = false;  // ended by exit, not by a signal or the time limit
    int status = -1;      // the exit status when `exited`
    int signal = 0;       // the signal that ended it, if one did
    // Processor time the child used while its full output was held unread; -1 without a
    // hold.
    double holdCpuSeconds = -1;
};

struct ChildOptions {
    std::string input;
    // Close the reading end of the child's standard output before any input is written.
    bool closeOutput = false;
    // The child's standard output is a non-blocking pipe, as some hosts hand it over.
    bool nonBlockingOutput = false;
    // Once the child's standard output pipe is full, nothing is read from it for this long;
    // then it is drained as usual.
    std::chrono::milliseconds holdFullOutput{0};
};

// Runs `body(inFd, outFd)` in a forked child; its result is the child's exit status.
ChildRun runForked(const std::function<int(int, int)>& body, const ChildOptions& options);

// Runs the program at `path` with exactly the environment `environment`.
ChildRun runProgram(const std::string& path, const std::vector<std::string>& environment,
                    const ChildOptions& options);

// The output split into lines, each without its line feed; a trailing piece without a
// line feed is returned as a last line.
std::vector<std::string> outputLines(const std::string& output);

}  // namespace orv::actuate::testing
