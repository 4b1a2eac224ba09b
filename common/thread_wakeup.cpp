#include "common/thread_wakeup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv {
namespace {

// Without a pipe (no descriptor left when the queue was made) the waiter looks again this
// often: late, but never stuck.
constexpr int NO_PIPE_POLL_MS = 10;

bool prepare(int fd, bool nonBlocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (!nonBlocking || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Milliseconds until `deadline`, rounded up so that the wait never ends before it.
int timeoutMs(std::optional<ThreadWakeup::Clock::time_point> deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = *deadline - ThreadWakeup::Clock::now();
    if (left <= ThreadWakeup::Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

}  // namespace

ThreadWakeup::ThreadWakeup() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    // The read end blocks: a wait without a deadline is one read(2), not a poll(2) and a
    // read. The write end never blocks.
    if (!prepare(fds[0], false) || !prepare(fds[1], true)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
}

ThreadWakeup::~ThreadWakeup() {
    if (readFd_ >= 0) {
        ::close(readFd_);
        ::close(writeFd_);
    }
}

void ThreadWakeup::give() {
    if (pending_.exchange(true) || writeFd_ < 0) {
        return;
    }
    const char byte = 1;
    // Non-blocking; a full pipe wakes the waiter just as well.
    [[maybe_unused]] ssize_t written = ::write(writeFd_, &byte, 1);
}

void ThreadWakeup::wait(std::optional<Clock::time_point> deadline) {
    int timeout = timeoutMs(deadline);
    if (readFd_ < 0) {
        timeout = timeout < 0 ? NO_PIPE_POLL_MS : std::min(timeout, NO_PIPE_POLL_MS);
        ::poll(nullptr, 0, timeout);
        pending_.store(false);
        return;
    }
    if (timeout >= 0) {
        pollfd entry{readFd_, POLLIN, 0};
        if (::poll(&entry, 1, timeout) <= 0) {
            return;  // the deadline, or a signal: the caller looks again either way
        }
    }
    // At most one byte is in the pipe (give() writes only when none is pending), and the
    // pipe is readable here or the read waits for the give: one read takes it. A signal
    // that interrupts the wait ends it early, which the caller allows for.
    char bytes[64];
    if (::read(readFd_, bytes, sizeof bytes) <= 0) {
        return;
    }
    // Cleared after the pipe is drained, before the caller looks at its state: a give()
    // from here on writes again.
    pending_.store(false);
}

}  // namespace orv
