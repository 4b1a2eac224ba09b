#include "listen/capture/procfs/unix_socket_peers.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/owned_descriptor.h"

namespace orv::listen::procfs {
namespace {

// The kernel reports unix socket states with the TCP state numbers.
constexpr std::uint8_t ESTABLISHED = 1;
constexpr std::uint8_t LISTEN = 10;

bool sendDumpRequest(int fd) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0u;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof message);
}

UnixSocket parseSocket(const nlmsghdr* header) {
    const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    UnixSocket socket;
    socket.inode = message->udiag_ino;
    socket.state = message->udiag_state == LISTEN        ? UnixSocketState::Listening
                   : message->udiag_state == ESTABLISHED ? UnixSocketState::Connected
                                                         : UnixSocketState::Other;
    int length = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attribute));
        const std::size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == UNIX_DIAG_NAME && size > 0) {
            // A path name is NUL-terminated in the kernel's copy; an abstract name starts
            // with NUL and is kept whole.
            socket.name.assign(data, size);
            if (data[0] != '\0') {
                socket.name.resize(strnlen(data, size));
            }
        } else if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(std::uint32_t)) {
            std::uint32_t peer = 0;
            std::memcpy(&peer, data, sizeof peer);
            socket.peer = peer;
        }
    }
    return socket;
}

UnixSocketTable readTable(std::chrono::milliseconds timeout) {
    UnixSocketTable table;
    OwnedDescriptor fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        table.error = std::string("cannot open a socket-diagnostics socket: ") + strerror(errno);
        return table;
    }
    if (!sendDumpRequest(fd.get())) {
        table.error = std::string("cannot ask for the unix socket table: ") + strerror(errno);
        return table;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<char> storage(32768);
    char* buffer = storage.data();
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            table.error = "the unix socket table did not come in time";
            return table;
        }
        pollfd ready{fd.get(), POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            table.error = polled == 0 ? "the unix socket table did not come in time"
                                      : std::string("poll: ") + strerror(errno);
            return table;
        }
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        ssize_t received = recvfrom(fd.get(), buffer, storage.size(), MSG_DONTWAIT | MSG_TRUNC,
                                    reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (received < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (received <= 0) {
            table.error = std::string("cannot read the unix socket table: ") + strerror(errno);
            return table;
        }
        if (static_cast<std::size_t>(received) > storage.size()) {
            table.error = "a part of the unix socket table did not fit";
            return table;
        }
        // Other processes can send to a netlink socket too; only the kernel's answer counts.
        if (senderSize != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
            continue;
        }
        int length = static_cast<int>(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return table;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                table.error = std::string("the kernel refused the unix socket table: ") +
                              strerror(-failure->error);
                return table;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
                continue;
            }
            if (table.sockets.size() >= MAX_UNIX_SOCKETS) {
                table.sockets.clear();
                table.error = "the unix socket table is larger than " +
                              std::to_string(MAX_UNIX_SOCKETS) + " sockets";
                return table;
            }
            table.sockets.push_back(parseSocket(header));
        }
    }
}

}  // namespace

UnixSocketTable readUnixSockets(std::chrono::milliseconds timeout) {
    try {
        return readTable(timeout);
    } catch (const std::exception& failure) {
        UnixSocketTable table;
        table.error = std::string("cannot hold the unix socket table: ") + failure.what();
        return table;
    }
}

}  // namespace orv::listen::procfs
