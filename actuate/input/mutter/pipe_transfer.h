// Moving clipboard bytes through the pipes Mutter hands over, bounded in size and time:
// the other end belongs to an application, which may never write, never read or send
// more than is wanted.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::actuate::mutter {

// Everything the pipe gives until its end, or nothing when more than `limit` bytes
// come, the deadline passes first or reading fails. The descriptor is closed.
std::optional<std::string> readPipeWithin(int fd, std::size_t limit,
                                          std::chrono::steady_clock::time_point deadline);

// Writes all of `bytes`, then closes the descriptor; false when the reader went away,
// the deadline passed first or writing failed.
bool writePipeWithin(int fd, std::string_view bytes,
                     std::chrono::steady_clock::time_point deadline);

}  // namespace orv::actuate::mutter
