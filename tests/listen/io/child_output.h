// Test support: runs a piece of code in a forked child (tests/harness/child_process.h)
// whose standard output and standard error are pipes, and gives back what it wrote and
// how it ended.
#pragma once

#include <csignal>
#include <functional>
#include <string>

#include <unistd.h>

#include "tests/harness/child_process.h"

namespace orv::listen::testing {

// The child returns from its body with this status; the writers' own exit is 0.
inline constexpr int kReturnedNormally = 3;

struct ChildOutput {
    std::string out;
    std::string err;
    int exitStatus = -1;  // -1 when the child did not exit normally
};

struct ChildOptions {
    // Close the read end of standard output before the child writes, so that writing
    // to it fails with a broken pipe.
    bool closeStdoutReader = false;
};

inline ChildOutput runInChild(const std::function<void()>& body, ChildOptions options = {}) {
    auto child = orv::testing::forkChild([&] {
        // As start-up does: a closed reader must give EPIPE, not kill the process.
        ::signal(SIGPIPE, SIG_IGN);
        if (options.closeStdoutReader) {
            // The parent closes standard input only after the reader of standard output.
            char byte;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {
            }
        }
        body();
        return kReturnedNormally;
    });
    if (!child) {
        return {};
    }
    orv::testing::RunOptions run;
    run.closeOutput = options.closeStdoutReader;
    orv::testing::ChildRun result = orv::testing::runToEnd(*child, run);
    return {result.output, result.errors, result.exited ? result.status : -1};
}

}  // namespace orv::listen::testing
