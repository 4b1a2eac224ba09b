#include "tests/harness/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orv::testing::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Descriptors handed to a child are first moved above this, so that no source collides
// with a target while the child rearranges them.
constexpr int kHighFd = 64;

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits until the process behind `pidfd` has ended, at most until `deadline`.
bool pollEnded(int pidfd, Clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Writes an errno to `fd` and ends the child; only async-signal-safe calls.
[[noreturn]] void childFail(int fd) {
    int code = errno;
    ssize_t written = write(fd, &code, sizeof code);
    (void)written;
    _exit(127);
}

}  // namespace

pid_t launch(const LaunchRequest& request, std::string* error) {
    if (request.argv.empty() && !request.body) {
        *error = "no program to start";
        return -1;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<char*> argv;
    for (const auto& arg : request.argv) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : request.env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    std::vector<FdMapping> moved;
    for (const auto& mapping : request.fds) {
        int high = fcntl(mapping.source, F_DUPFD_CLOEXEC, kHighFd);
        if (high < 0) {
            for (const auto& done : moved) {
                close(done.source);
            }
            *error = std::string("cannot pass a descriptor: ") + std::strerror(errno);
            return -1;
        }
        moved.push_back({high, mapping.target});
    }
    // The child reports a failed exec through this pipe; its write end also lives above
    // the targets.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    int reportHigh = fcntl(report[1], F_DUPFD_CLOEXEC, kHighFd);
    close(report[1]);
    report[1] = reportHigh;
    if (report[1] < 0) {
        close(report[0]);
        *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(127);
        }
        if (request.newProcessGroup) {
            setpgid(0, 0);
        }
        if (request.body) {
            // Test code in a copy of the test process: it keeps what the process set up,
            // and loses only the descriptors named (first, as one may be a target).
            for (int fd : request.closeInChild) {
                close(fd);
            }
            for (const auto& mapping : moved) {
                if (dup2(mapping.source, mapping.target) < 0) {
                    _exit(127);
                }
            }
            for (const auto& mapping : moved) {
                close(mapping.source);
            }
            close(report[1]);
            _exit(request.body());
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            signal(sig, SIG_DFL);
        }
        int highestTarget = 2;
        for (const auto& mapping : moved) {
            if (dup2(mapping.source, mapping.target) < 0) {
                childFail(report[1]);
            }
            highestTarget = std::max(highestTarget, mapping.target);
        }
        // Descriptors the test process opened without O_CLOEXEC must not keep pipes of
        // other children open (their readers would never see end of file).
        if (report[1] > highestTarget + 1) {
            syscall(SYS_close_range, highestTarget + 1, report[1] - 1, 0);
        }
        syscall(SYS_close_range, report[1] + 1, ~0U, 0);
        execvpe(argv[0], argv.data(), envp.data());
        childFail(report[1]);
    }
    int forkErrno = errno;
    close(report[1]);
    for (const auto& mapping : moved) {
        close(mapping.source);
    }
    if (pid < 0) {
        close(report[0]);
        *error = std::string("fork: ") + std::strerror(forkErrno);
        return -1;
    }
    int childErrno = 0;
    ssize_t got;
    do {
        got = read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        *error = "cannot run " + request.argv[0] + ": " + std::strerror(childErrno);
        return -1;
    }
    return pid;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    int local = 0;
    int* out = status ? status : &local;
    pid_t done = waitpid(pid, out, WNOHANG);
    if (done == pid) {
        return true;
    }
    if (done < 0) {
        return errno == ECHILD;  // already reaped elsewhere: it has ended
    }
    auto deadline = Clock::now() + timeout;
    int pidfd = pidfdOpen(pid);
    if (pidfd >= 0) {
        bool ended = pollEnded(pidfd, deadline);
        close(pidfd);
        return ended && waitpid(pid, out, 0) == pid;
    }
    // No pidfd (old kernel): poll the child's state with a short, growing interval.
    auto interval = std::chrono::milliseconds(1);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(interval);
        interval = std::min(interval * 2, std::chrono::milliseconds(20));
        if (waitpid(pid, out, WNOHANG) == pid) {
            return true;
        }
    }
    return false;
}

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (pid <= 0 || !std::getline(stat, text)) {
        return 0;
    }
    // The state follows the parenthesised command name, which may itself hold spaces.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

bool processGone(pid_t pid) {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
        return true;
    }
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

bool stopProcess(pid_t pid, bool ownChild, std::chrono::milliseconds grace) {
    if (pid <= 0) {
        return true;
    }
    if (ownChild) {
        if (waitForExit(pid, std::chrono::milliseconds(0), nullptr)) {
            return true;
        }
        ::kill(pid, SIGTERM);
        if (waitForExit(pid, grace, nullptr)) {
            return true;
        }
        ::kill(pid, SIGKILL);
        return waitForExit(pid, std::chrono::seconds(2), nullptr);
    }
    // Not ours to reap: a pidfd keeps signals from reaching a recycled pid.
    int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        return processGone(pid);
    }
    syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    bool ended = pollEnded(pidfd, Clock::now() + grace);
    if (!ended) {
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        ended = pollEnded(pidfd, Clock::now() + std::chrono::seconds(2));
    }
    close(pidfd);
    return ended;
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) {
            continue;
        }
        auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
            ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return children;
}

std::string fileTail(const std::string& path, int lines) {
    std::ifstream in(path);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(line);
        if (static_cast<int>(last.size()) > lines) {
            last.pop_front();
        }
    }
    std::string text;
    for (const auto& kept : last) {
        text += "    " + kept + "\n";
    }
    return text;
}

}  // namespace orv::testing::detail
