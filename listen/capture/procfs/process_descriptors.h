// What the process file system says of one process, for telling whose audio a stream
// is: its user, its executable, its command name and the sockets it holds. Read without
// blocking (O_NONBLOCK; only regular files are read, at most MAX_PROCESS_FILE_BYTES) and
// within bounds (at most MAX_SCANNED_DESCRIPTORS descriptors). Only what the kernel keeps
// is read; nothing the process writes of itself. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::listen::procfs {

inline constexpr std::size_t MAX_PROCESS_FILE_BYTES = 4096;
inline constexpr std::size_t MAX_SCANNED_DESCRIPTORS = 1 << 16;

struct ProcessRecord {
    std::int32_t pid = 0;
    std::uint32_t uid = 0;                    // the owner of /proc/PID
    std::string executable;                   // base name of /proc/PID/exe; empty when unreadable
    std::string command;                      // /proc/PID/comm
    std::vector<std::uint32_t> socketInodes;  // "socket:[INODE]" descriptors, ascending
};

// Nothing when the process does not exist or its directory cannot be read.
std::optional<ProcessRecord> readProcessRecord(std::int32_t pid,
                                               const std::string& procRoot = "/proc");

}  // namespace orv::listen::procfs
