#include "tests/macos/mac_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/event.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace orv::testing::macos {
namespace {

bool makePipe(int ends[2]) {
    return ::pipe(ends) == 0 && ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 &&
           ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

std::unique_ptr<MacChild> MacChild::spawn(const std::vector<std::string>& argv) {
    int input[2];
    int output[2];
    if (argv.empty() || !makePipe(input)) {
        return nullptr;
    }
    if (!makePipe(output)) {
        ::close(input[0]);
        ::close(input[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (failed != 0) {
        ::close(input[1]);
        ::close(output[0]);
        return nullptr;
    }
    // A child that stops reading must not end this process with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // The kernel tells the child's exit through this queue; a child that has already
    // exited is refused (ESRCH), and waitExit finds its status at once.
    int exitQueue = ::kqueue();
    if (exitQueue >= 0) {
        struct kevent change {};
        EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0,
               nullptr);
        ::kevent(exitQueue, &change, 1, nullptr, 0, nullptr);
    }
    return std::unique_ptr<MacChild>(new MacChild(pid, input[1], output[0], exitQueue));
}

MacChild::~MacChild() {
    closeInput();
    if (output_ >= 0) {
        ::close(output_);
    }
    if (exitQueue_ >= 0) {
        ::close(exitQueue_);
    }
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool MacChild::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(input_, bytes.data(), bytes.size());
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

void MacChild::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

bool MacChild::fill(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || output_ < 0) {
        return false;
    }
    pollfd entry{output_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
        return ready < 0 && errno == EINTR;
    }
    char chunk[65536];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> MacChild::readLine(Clock::time_point deadline) {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> MacChild::readBytes(std::size_t count, Clock::time_point deadline) {
    while (buffer_.size() < count) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    std::string bytes = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return bytes;
}

std::optional<int> MacChild::waitExit(Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return status;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero() || exitQueue_ < 0) {
            return std::nullopt;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
        const struct timespec wait {
            static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())
        };
        struct kevent event {};
        if (::kevent(exitQueue_, nullptr, 0, &event, 1, &wait) == 0) {
            return std::nullopt;  // the deadline passed
        }
    }
}

}  // namespace orv::testing::macos
