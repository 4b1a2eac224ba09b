#include "actuate/input/mutter/pipe_transfer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv::actuate::mutter {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on the descriptor until the deadline; false when it passed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool makeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::optional<std::string> readPipeWithin(int fd, std::size_t limit, Clock::time_point deadline) {
    std::optional<std::string> bytes;
    if (fd >= 0 && makeNonBlocking(fd)) {
        std::string read;
        char buffer[16384];
        while (true) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                if (read.size() + static_cast<std::size_t>(n) > limit) {
                    break;
                }
                read.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                bytes = std::move(read);
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN || !waitFor(fd, POLLIN, deadline)) {
                break;
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return bytes;
}

bool writePipeWithin(int fd, std::string_view bytes, Clock::time_point deadline) {
    bool written = false;
    if (fd >= 0 && makeNonBlocking(fd)) {
        std::size_t done = 0;
        while (true) {
            if (done == bytes.size()) {
                written = true;
                break;
            }
            // A reader that went away gives EPIPE: orv-actuate ignores SIGPIPE.
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline)) {
                continue;
            }
            break;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

}  // namespace orv::actuate::mutter
