#include "common/unix_socket.h"

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orv {

int connectUnixSocket(const std::string& path, SocketMode mode, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        reason = "no usable socket path: " + path;
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        reason = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A full backlog answers EAGAIN at once: a listener that does not accept.
        const int error = errno;
        reason = "cannot connect to " + path + ": " + std::strerror(error);
        close(fd);
        errno = error;
        return -1;
    }
    if (mode == SocketMode::blocking) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            reason = std::string("fcntl: ") + std::strerror(errno);
            close(fd);
            return -1;
        }
    }
    return fd;
}

std::optional<ucred> peerCredentials(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        return std::nullopt;
    }
    return peer;
}

int connectOwnUsersSocket(const std::string& path, SocketMode mode, ucred* peer, std::string* why) {
    const int fd = connectUnixSocket(path, mode, why);
    if (fd < 0) {
        return -1;
    }
    const auto credentials = peerCredentials(fd);
    if (!credentials || credentials->uid != getuid()) {
        if (why) {
            *why = path + " is not listened on by this user";
        }
        close(fd);
        errno = EACCES;
        return -1;
    }
    if (peer) {
        *peer = *credentials;
    }
    return fd;
}

}  // namespace orv
