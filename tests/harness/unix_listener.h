// A listening Unix stream socket of this process, for tests of who may be connected to.
#pragma once

#include <string>

namespace orv::testing {

// A non-blocking listener bound at `path` with room for `backlog` pending connections,
// or -1 (with errno) when it cannot be made.
int listenUnixSocket(const std::string& path, int backlog = 8);

}  // namespace orv::testing
