// The kernel's table of unix-domain sockets, read through the socket-diagnostics netlink
// interface (NETLINK_SOCK_DIAG, AF_UNIX): each socket's inode, state, bound name and the
// inode of its peer. A socket that a listener accepted carries the listener's name, so a
// connection to a server socket can be told from the server's side by name and from the
// client's side by peer inode. What a process holds is read separately from
// /proc/PID/fd ("socket:[INODE]").
//
// The netlink exchange is bounded: every receive waits at most the time left of
// `timeout`, and the table at most MAX_UNIX_SOCKETS entries; only datagrams the kernel
// sent are read. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::listen::procfs {

inline constexpr std::size_t MAX_UNIX_SOCKETS = 1 << 18;

enum class UnixSocketState : std::uint8_t { Other, Listening, Connected };

struct UnixSocket {
    std::uint32_t inode = 0;
    UnixSocketState state = UnixSocketState::Other;
    std::string name;                   // the bound path; empty when unbound
    std::optional<std::uint32_t> peer;  // the inode of the other end of a connection
};

struct UnixSocketTable {
    std::vector<UnixSocket> sockets;
    std::string error;  // empty when the whole table was read
};

UnixSocketTable readUnixSockets(std::chrono::milliseconds timeout);

}  // namespace orv::listen::procfs
