#include "tests/harness/foreign_listener.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

// Accepts what is queued on `listener` and reads what is there on `clients`, without
// waiting, keeping the clients that have not gone; the bytes read.
std::size_t drain(int listener, std::vector<int>& clients) {
    while (true) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            break;
        }
        clients.push_back(client);
    }
    std::size_t total = 0;
    char buffer[4096];
    std::vector<int> open;
    for (int client : clients) {
        ssize_t got;
        while ((got = read(client, buffer, sizeof buffer)) > 0) {
            total += static_cast<std::size_t>(got);
        }
        if (got == 0) {
            close(client);  // that client has gone
        } else {
            open.push_back(client);
        }
    }
    clients = std::move(open);
    return total;
}

// The child: listens as nobody, prints "listening", counts bytes until its standard
// input ends, then prints the count.
int listenAsNobody(const std::string& path) {
    // Nothing of the test process's stays open here, so that the pipes of other children
    // (another listener's standard input) end when the test closes them.
    if (close_range(3, ~0U, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setgid(ForeignListener::NOBODY) != 0 || setuid(ForeignListener::NOBODY) != 0) {
        return 2;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || path.size() >= sizeof address.sun_path) {
        return 3;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        return 4;
    }
    if (!writeAll(STDOUT_FILENO, "listening\n")) {
        return 5;
    }
    std::vector<int> clients;
    std::size_t total = 0;
    while (true) {
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
        for (int client : clients) {
            fds.push_back({client, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            return 6;
        }
        total += drain(listener, clients);
        if (fds[0].revents != 0) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0) {
                break;
            }
        }
    }
    total += drain(listener, clients);
    return writeAll(STDOUT_FILENO, std::to_string(total) + "\n") ? 0 : 7;
}

}  // namespace

std::unique_ptr<ForeignListener> ForeignListener::start(const std::string& path,
                                                        std::string* error) {
    auto listener = std::unique_ptr<ForeignListener>(new ForeignListener);
    listener->child_ = forkChild([path] { return listenAsNobody(path); });
    if (!listener->child_) {
        *error = "cannot fork the listener";
        return nullptr;
    }
    if (readLine(listener->child_->stdoutFd, 10s) != "listening") {
        int status = 0;
        listener->child_->waitExit(5s, &status);
        *error = "the listener of " + path + " did not come up (exit " +
                 std::to_string(exitCode(status)) + ")";
        return nullptr;
    }
    return listener;
}

std::optional<std::size_t> ForeignListener::bytesReceived() {
    child_->closeInput();
    const auto line = readLine(child_->stdoutFd, 10s);
    int status = 0;
    if (!line || !child_->waitExit(10s, &status) || exitCode(status) != 0) {
        return std::nullopt;
    }
    return std::stoul(*line);
}

}  // namespace orv::testing
