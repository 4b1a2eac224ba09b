// Test support: runs a piece of code in a forked child whose standard output and
// standard error are pipes, and gives back what it wrote and how it ended.
#pragma once

#include <csignal>
#include <functional>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
        return {};
    }
    if (options.closeStdoutReader) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // As start-up does: a closed reader must give EPIPE, not kill the process.
        ::signal(SIGPIPE, SIG_IGN);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (outPipe[0] >= 0) {
            ::close(outPipe[0]);
        }
        ::close(errPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        body();
        ::_exit(kReturnedNormally);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ChildOutput result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = (outPipe[0] >= 0 ? 1 : 0) + 1;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[65536];
            ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace orv::listen::testing
