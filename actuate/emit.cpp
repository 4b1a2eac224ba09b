#include "actuate/emit.h"

#include <cerrno>
#include <string_view>

#include <unistd.h>

namespace orv::actuate {

namespace {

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

}  // namespace

EmitResult emit(int fd, const Json& object) {
    auto line = dumpLine(object);
    if (!line) {
        return EmitResult::skipped;
    }
    return writeAll(fd, *line) ? EmitResult::written : EmitResult::outputClosed;
}

}  // namespace orv::actuate
