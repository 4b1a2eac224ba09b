// A Unix socket listened on by another user (nobody, 65534): a forked child drops to that
// user before listen(), so that the kernel records it as the listener (SO_PEERCRED). It
// accepts every connection and counts what the clients send, which tells a client that
// only asked the kernel who listens (connected, sent nothing) from one that spoke to it.
// Needs a test process running as root.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tests/harness/child_process.h"

namespace orv::testing {

class ForeignListener {
  public:
    // Listens at `path` (its folder writable by that user), or nullptr with the reason.
    static std::unique_ptr<ForeignListener> start(const std::string& path, std::string* error);

    // Ends the listener and answers the bytes all its clients sent it; nothing when it
    // did not report within a bound.
    std::optional<std::size_t> bytesReceived();

    static constexpr unsigned NOBODY = 65534;

  private:
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace orv::testing
