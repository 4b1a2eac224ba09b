#include "common/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/owned_descriptor.h"

namespace orv {
namespace {

SmallFileRead failure(SmallFileRead::Outcome outcome, int error = 0) {
    SmallFileRead result;
    result.outcome = outcome;
    result.error = error;
    return result;
}

}  // namespace

SmallFileRead readSmallFile(const std::string& path, std::size_t limit) {
    return readSmallFileAt(AT_FDCWD, path, limit);
}

SmallFileRead readSmallFileAt(int directory, const std::string& name, std::size_t limit) {
    const OwnedDescriptor owned(
        ::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const int fd = owned.get();
    if (fd < 0) {
        return failure(SmallFileRead::Outcome::openFailed, errno);
    }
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
    return smallFileTextAt(AT_FDCWD, path, limit);
}

std::optional<std::string> smallFileTextAt(int directory, const std::string& name,
                                           std::size_t limit) {
    SmallFileRead read = readSmallFileAt(directory, name, limit);
    if (read.outcome != SmallFileRead::Outcome::read) {
        return std::nullopt;
    }
    return std::move(read.text);
}

}  // namespace orv
