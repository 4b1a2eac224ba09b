#include "common/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace orv {
namespace {

// Closes the descriptor on every way out.
class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int fd_;
};

SmallFileRead failure(SmallFileRead::Outcome outcome, int error = 0) {
    SmallFileRead result;
    result.outcome = outcome;
    result.error = error;
    return result;
}

}  // namespace

SmallFileRead readSmallFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return failure(SmallFileRead::Outcome::openFailed, errno);
    }
    FdCloser closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return failure(SmallFileRead::Outcome::readFailed, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return failure(SmallFileRead::Outcome::notRegular);
    }
    // /proc files report size 0, so the size is only a first refusal; the read loop below
    // enforces the limit on what actually arrives.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit) {
        return failure(SmallFileRead::Outcome::tooLarge);
    }
    SmallFileRead result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failure(SmallFileRead::Outcome::readFailed, errno);
        }
        if (n == 0) {
            result.outcome = SmallFileRead::Outcome::read;
            return result;
        }
        if (result.text.size() + static_cast<std::size_t>(n) > limit) {
            return failure(SmallFileRead::Outcome::tooLarge);
        }
        try {
            result.text.append(buffer, static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            return failure(SmallFileRead::Outcome::readFailed, ENOMEM);
        }
    }
}

std::optional<std::string> smallFileText(const std::string& path, std::size_t limit) {
    SmallFileRead read = readSmallFile(path, limit);
    if (read.outcome != SmallFileRead::Outcome::read) {
        return std::nullopt;
    }
    return std::move(read.text);
}

}  // namespace orv
