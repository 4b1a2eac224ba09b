#include "tests/harness/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include "tests/harness/process.h"
#include "tests/harness/process_status.h"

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

void closeAll(std::vector<int>& fds) {
    for (int& fd : fds) {
        closeFd(&fd);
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
    closeAll(extraFds);
}

bool ChildProcess::write(std::string_view bytes) {
    return writeAll(stdinFd, bytes);
}

void ChildProcess::closeInput() {
    closeFd(&stdinFd);
}

void ChildProcess::closeOutput() {
    closeFd(&stdoutFd);
}

ChildProcess::Pumped ChildProcess::pump(std::chrono::milliseconds timeout,
                                        const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + timeout;
    while (!ready || !ready()) {
        std::vector<int*> fds{&stdoutFd, &stderrFd};
        std::vector<std::string*> sinks{&out, &err};
        for (std::size_t i = 0; i < extraFds.size(); ++i) {
            fds.push_back(&extraFds[i]);
            sinks.push_back(&extraOut[i]);
        }
        std::vector<pollfd> polled;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Pipes to the child are written, not read.
            const bool fromChild =
                i < 2 || extraPipes[i - 2].direction == ExtraPipe::Direction::fromChild;
            if (*fds[i] >= 0 && fromChild) {
                polled.push_back({*fds[i], POLLIN, 0});
                which.push_back(i);
            }
        }
        if (polled.empty()) {
            return Pumped::ended;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Pumped::timedOut;
        }
        int n = poll(polled.data(), polled.size(), static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) {
            return Pumped::ended;
        }
        for (std::size_t k = 0; n > 0 && k < polled.size(); ++k) {
            if (polled[k].revents == 0) {
                continue;
            }
            const std::size_t i = which[k];
            char chunk[65536];
            ssize_t got = read(*fds[i], chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                closeFd(fds[i]);
            }
        }
    }
    return Pumped::ready;
}

namespace {

void ignoreSigpipe() {
    // A test that writes to a child which has died gets EPIPE and can report it, instead
    // of the whole test process dying of SIGPIPE. Executed children start with default
    // handlers.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { signal(SIGPIPE, SIG_IGN); });
}

// Makes the pipes the options ask for, launches, and hands this process's ends to the
// result; nullptr when a pipe cannot be made or the child cannot be started.
std::unique_ptr<ChildProcess> start(detail::LaunchRequest request, const ChildOptions& options) {
    ignoreSigpipe();
    auto child = std::make_unique<ChildProcess>();
    // Per pipe: the child's end, the child's descriptor, and where this process's end goes.
    struct Planned {
        int childEnd;
        int target;
        int* ours;
    };
    std::vector<Planned> planned;
    std::vector<int> childEnds;
    child->extraPipes = options.extraPipes;
    child->extraFds.assign(options.extraPipes.size(), -1);
    child->extraOut.assign(options.extraPipes.size(), "");
    auto plan = [&](bool toChild, int target, int* ours) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        *ours = toChild ? ends[1] : ends[0];
        planned.push_back({toChild ? ends[0] : ends[1], target, ours});
        childEnds.push_back(planned.back().childEnd);
        return true;
    };
    bool piped = true;
    if (options.pipeStdio) {
        piped = plan(true, 0, &child->stdinFd) && plan(false, 1, &child->stdoutFd) &&
                plan(false, 2, &child->stderrFd);
        if (piped && options.nonBlockingOutput) {
            const int childOut = planned[1].childEnd;
            fcntl(childOut, F_SETFL, fcntl(childOut, F_GETFL) | O_NONBLOCK);
        }
    }
    for (std::size_t i = 0; piped && i < options.extraPipes.size(); ++i) {
        const ExtraPipe& extra = options.extraPipes[i];
        piped = plan(extra.direction == ExtraPipe::Direction::toChild, extra.childFd,
                     &child->extraFds[i]);
    }
    if (!piped) {
        closeAll(childEnds);
        return nullptr;  // the destructor closes our ends
    }
    for (const Planned& p : planned) {
        request.fds.push_back({p.childEnd, p.target});
        request.closeInChild.push_back(p.childEnd);
        request.closeInChild.push_back(*p.ours);
    }
    // Stale bytes of an earlier descriptor with the same number must not leak in.
    for (const Planned& p : planned) {
        detail::forgetLineBuffer(*p.ours);
    }
    std::string error;
    pid_t pid = detail::launch(request, &error);
    closeAll(childEnds);
    if (pid < 0) {
        return nullptr;
    }
    child->pid = pid;
    return child;
}

}  // namespace

std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, bool pipeStdio) {
    ChildOptions options;
    options.pipeStdio = pipeStdio;
    return spawn(argv, env, options);
}

std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env,
                                    const ChildOptions& options) {
    detail::LaunchRequest request;
    request.argv = argv;
    request.env = env;
    return start(std::move(request), options);
}

std::unique_ptr<ChildProcess> forkChild(const std::function<int()>& body,
                                        const ChildOptions& options) {
    detail::LaunchRequest request;
    request.body = body;
    return start(std::move(request), options);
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

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// Whether the child has ended, without reaping it.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits (at most `limit`) for the child's standard output to fill, then reads nothing for
// `hold`; the processor time the child used meanwhile, or -1 when it never filled.
double holdFullOutput(const ChildProcess& child, std::chrono::milliseconds hold,
                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && !hasEnded(child.pid)) {
        if (reliability::pipeIsFull(child.pid, STDOUT_FILENO, child.stdoutFd)) {
            const double before = reliability::cpuSeconds(child.pid);
            std::this_thread::sleep_for(hold);
            return reliability::cpuSeconds(child.pid) - before;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace

ChildRun runToEnd(ChildProcess& child, const RunOptions& options) {
    ChildRun run;
    if (options.closeOutput) {
        child.closeOutput();
    }
    // The writer owns standard input while it writes; without a condition it also closes
    // it, so that a child waiting for the end of its input sees it.
    int input = child.stdinFd;
    child.stdinFd = -1;
    const bool writerCloses = !options.closeInputWhen;
    std::thread writer([input, writerCloses, &options] {
        writeAll(input, options.input);
        if (writerCloses) {
            close(input);
        }
    });
    bool inputOpen = !writerCloses;
    if (options.holdFullOutput.count() > 0 && child.stdoutFd >= 0) {
        run.holdCpuSeconds = holdFullOutput(child, options.holdFullOutput, options.limit);
    }
    auto closeInput = [&] {
        writer.join();
        close(input);
        inputOpen = false;
    };
    const auto pumped = child.pump(options.limit, [&] {
        if (inputOpen && options.closeInputWhen(child)) {
            closeInput();
        }
        return false;
    });
    run.timedOut = pumped == ChildProcess::Pumped::timedOut;
    if (run.timedOut || inputOpen) {
        child.kill(SIGKILL);  // also unblocks a writer whose child stopped reading
    }
    if (inputOpen) {
        closeInput();
    }
    int status = 0;
    // The outputs are closed: the child is ending. One that still runs after a grace
    // period is killed rather than waited for.
    if (!child.waitExit(std::chrono::seconds(10), &status)) {
        run.timedOut = true;
        child.kill(SIGKILL);
        child.waitExit(std::chrono::seconds(10), &status);
    }
    if (writer.joinable()) {
        writer.join();
    }
    run.output = std::move(child.out);
    run.errors = std::move(child.err);
    run.exited = child.reaped && WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = child.reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

bool hasLineWith(const std::string& output, std::string_view text) {
    std::size_t at = output.rfind(text);
    return at != std::string::npos && output.find('\n', at) != std::string::npos;
}

int exitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace orv::testing
