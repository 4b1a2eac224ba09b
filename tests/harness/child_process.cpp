// Test children with pipes, and line reads with a deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>

#include "tests/harness/desktop_session.h"
#include "tests/harness/process.h"

namespace orv::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read past a line, per descriptor, for the next readLine() on it.
std::mutex pendingMutex;
std::map<int, std::string> pending;

void closeFd(int* fd) {
    if (*fd >= 0) {
        detail::forgetLineBuffer(*fd);
        close(*fd);
        *fd = -1;
    }
}

// Takes one line off the front of `buffer` when it holds a line feed.
std::optional<std::string> takeLine(std::string* buffer) {
    auto end = buffer->find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = buffer->substr(0, end);
    buffer->erase(0, end + 1);
    return line;
}

}  // namespace

void detail::forgetLineBuffer(int fd) {
    std::lock_guard lock(pendingMutex);
    pending.erase(fd);
}

bool ChildProcess::waitExit(std::chrono::milliseconds timeout, int* status) {
    if (!reaped && pid > 0 && detail::waitForExit(pid, timeout, &exitStatus)) {
        reaped = true;
    }
    if (reaped && status) {
        *status = exitStatus;
    }
    return reaped;
}

void ChildProcess::kill(int sig) {
    if (!reaped && pid > 0) {
        ::kill(pid, sig);
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped && pid > 0) {
        ::kill(pid, SIGKILL);
        waitExit(std::chrono::seconds(5), nullptr);
    }
    closeFd(&stdinFd);
    closeFd(&stdoutFd);
    closeFd(&stderrFd);
}

std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, bool pipeStdio) {
    // A test that writes to a child which has died gets EPIPE and can report it, instead
    // of the whole test process dying of SIGPIPE. Children start with default handlers.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { signal(SIGPIPE, SIG_IGN); });
    detail::LaunchRequest request{argv, env, {}, false};
    auto child = std::make_unique<ChildProcess>();
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    if (pipeStdio) {
        for (int i = 0; i < 3; ++i) {
            if (pipe2(pipes[i], O_CLOEXEC) != 0) {
                for (auto& pair : pipes) {
                    for (int fd : pair) {
                        if (fd >= 0) {
                            close(fd);
                        }
                    }
                }
                return nullptr;
            }
        }
        request.fds = {{pipes[0][0], 0}, {pipes[1][1], 1}, {pipes[2][1], 2}};
    }
    std::string error;
    pid_t pid = detail::launch(request, &error);
    if (pipeStdio) {
        close(pipes[0][0]);
        close(pipes[1][1]);
        close(pipes[2][1]);
        child->stdinFd = pipes[0][1];
        child->stdoutFd = pipes[1][0];
        child->stderrFd = pipes[2][0];
        // Stale bytes of an earlier descriptor with the same number must not leak in.
        detail::forgetLineBuffer(child->stdoutFd);
        detail::forgetLineBuffer(child->stderrFd);
    }
    if (pid < 0) {
        return nullptr;  // the destructor closes the pipes
    }
    child->pid = pid;
    return child;
}

std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
    std::string buffer;
    {
        std::lock_guard lock(pendingMutex);
        auto found = pending.find(fd);
        if (found != pending.end()) {
            buffer = std::move(found->second);
            pending.erase(found);
        }
    }
    auto keep = [&] {
        if (!buffer.empty()) {
            std::lock_guard lock(pendingMutex);
            pending[fd] = std::move(buffer);
        }
    };
    auto deadline = Clock::now() + timeout;
    while (true) {
        if (auto line = takeLine(&buffer)) {
            keep();
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            keep();
            return std::nullopt;
        }
        char chunk[4096];
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            if (buffer.empty()) {
                return std::nullopt;
            }
            std::string last = std::move(buffer);
            return last;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace orv::testing
