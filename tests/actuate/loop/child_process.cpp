#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/reliability/process_status.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::actuate::testing {

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(30);

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    return {fds[0], fds[1]};
}

// The pipe of the child's standard output, non-blocking on the child's side when asked.
Pipe makeOutputPipe(const ChildOptions& options) {
    Pipe out = makePipe();
    if (options.nonBlockingOutput && out.write >= 0) {
        ::fcntl(out.write, F_SETFL, ::fcntl(out.write, F_GETFL) | O_NONBLOCK);
    }
    return out;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Whether the child has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Feeds the input and drains both outputs until the child closes them, then reaps it.
ChildRun superviseChild(pid_t pid, Pipe in, Pipe out, Pipe err, const ChildOptions& options) {
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    if (options.closeOutput) {
        closeFd(out.read);
    }
    ::fcntl(in.write, F_SETFL, O_NONBLOCK);

    ChildRun run;
    std::size_t written = 0;
    if (options.input.empty()) {
        closeFd(in.write);
    }
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit + options.holdFullOutput;
    bool timedOut = false;
    bool holding = options.holdFullOutput.count() > 0 && out.read >= 0;
    while (out.read >= 0 || err.read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (holding && hasEnded(pid)) {
            holding = false;  // its output will never fill: read what there is
        }
        if (holding && reliability::pipeIsFull(pid, STDOUT_FILENO, out.read)) {
            const double before = reliability::cpuSeconds(pid);
            std::this_thread::sleep_for(options.holdFullOutput);
            run.holdCpuSeconds = reliability::cpuSeconds(pid) - before;
            holding = false;
        }
        // While waiting for the output to fill, look at it every few milliseconds.
        const int wait =
            holding ? std::min(10, static_cast<int>(left.count())) : static_cast<int>(left.count());
        pollfd fds[3] = {
            {in.write, POLLOUT, 0}, {holding ? -1 : out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        int ready = ::poll(fds, 3, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            closeFd(in.write);  // the child no longer reads
        } else if (fds[0].revents & POLLOUT) {
            ssize_t n =
                ::write(in.write, options.input.data() + written, options.input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                closeFd(in.write);
            }
            if (written == options.input.size()) {
                closeFd(in.write);
            }
        }
        for (int i = 1; i <= 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[4096];
                ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    (i == 1 ? run.output : run.errors).append(chunk, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    closeFd(i == 1 ? out.read : err.read);
                }
            }
        }
    }
    closeFd(in.write);
    closeFd(out.read);
    closeFd(err.read);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status)) {
        run.exited = true;
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

// In the child: the three pipes become the standard streams.
void becomeChild(Pipe in, Pipe out, Pipe err) {
    ::dup2(in.read, STDIN_FILENO);
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    for (int fd : {in.read, in.write, out.read, out.write, err.read, err.write}) {
        ::close(fd);
    }
    // The parent's ignored or caught signals must not leak into the child's start state.
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace

ChildRun runForked(const std::function<int(int, int)>& body, const ChildOptions& options) {
    Pipe in = makePipe(), out = makeOutputPipe(options), err = makePipe();
    pid_t pid = ::fork();
    if (pid == 0) {
        becomeChild(in, out, err);
        ::_exit(body(STDIN_FILENO, STDOUT_FILENO));
    }
    return superviseChild(pid, in, out, err, options);
}

ChildRun runProgram(const std::string& path, const std::vector<std::string>& environment,
                    const ChildOptions& options) {
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

    Pipe in = makePipe(), out = makeOutputPipe(options), err = makePipe();
    pid_t pid = ::fork();
    if (pid == 0) {
        becomeChild(in, out, err);
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return superviseChild(pid, in, out, err, options);
}

std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t lf = output.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(output.substr(start));
            break;
        }
        lines.push_back(output.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace orv::actuate::testing
