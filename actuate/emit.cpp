#include "actuate/emit.h"

#include "common/fd_write.h"

namespace orv::actuate {

EmitResult emit(int fd, const Json& object) {
    auto line = dumpLine(object);
    if (!line) {
        return EmitResult::skipped;
    }
    return writeWhole(fd, line->data(), line->size()) == WriteOutcome::written
               ? EmitResult::written
               : EmitResult::outputClosed;
}

}  // namespace orv::actuate
