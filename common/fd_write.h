// Writing a whole buffer to a descriptor that may be non-blocking.
//
// A host may hand us a non-blocking pipe as standard output (Node.js does). A write
// that would block then fails with EAGAIN; the writer waits in poll() until the pipe
// takes more, as a blocking descriptor would, instead of retrying at once (which spins a
// core) or giving up (which cuts a record). Nothing here throws or takes a lock.
#pragma once

#include <cstddef>

namespace orv {

enum class WriteOutcome {
    written,  // every byte is on the descriptor
    closed,   // the reader is gone: EPIPE, or poll() reported an error or hang-up
    failed,   // any other error, or a write that took nothing; the rest is not written
};

// Writes all `size` bytes, retrying EINTR and waiting for POLLOUT on EAGAIN. Returns how
// it ended; on `closed` and `failed` an unknown part of the buffer has been written.
WriteOutcome writeWhole(int fd, const void* data, std::size_t size);

}  // namespace orv
