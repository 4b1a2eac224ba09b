#include "common/fd_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orv {
namespace {

// Waits until `fd` takes more bytes. False when the reader is gone or the descriptor is
// unusable: that is a closed output, not a reason to try again.
bool waitWritable(int fd) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return false;
        }
        if ((entry.revents & POLLOUT) != 0) {
            return true;
        }
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return false;
        }
    }
}

}  // namespace

WriteOutcome writeWhole(int fd, const void* data, std::size_t size) {
    const auto* rest = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, rest, size);
        if (written > 0) {
            rest += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written == 0) {
            return WriteOutcome::failed;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (!waitWritable(fd)) {
                return WriteOutcome::closed;
            }
            continue;
        }
        return error == EPIPE ? WriteOutcome::closed : WriteOutcome::failed;
    }
    return WriteOutcome::written;
}

}  // namespace orv
