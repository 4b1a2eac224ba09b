#include "common/desktop/sway/sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "common/desktop/wayland/wayland_connection.h"
#include "common/unix_socket.h"

namespace orv::desktop::sway {

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeader = sizeof kMagic + 8;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Moves all of `data` in `length` bytes through the non-blocking socket by the deadline.
bool transfer(int fd, char* data, std::size_t length, bool sending, Clock::time_point deadline) {
    while (length > 0) {
        const ssize_t n =
            sending ? send(fd, data, length, MSG_NOSIGNAL) : recv(fd, data, length, 0);
        if (n > 0) {
            data += n;
            length -= std::size_t(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        pollfd p{fd, short(sending ? POLLOUT : POLLIN), 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) {
            return false;
        }
    }
    return true;
}

std::uint32_t readU32(const char* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);  // sway speaks in the host's byte order
    return value;
}

}  // namespace

std::optional<std::string> swayRequest(std::uint32_t type, std::string_view payload,
                                       std::string* why) {
    std::string local;
    std::string& reason = why ? *why : local;
    const char* path = std::getenv("SWAYSOCK");
    if (!path || path[0] != '/') {
        reason = "SWAYSOCK names no socket";
        return std::nullopt;
    }
    if (auto refusal = wayland::socketRefusal(path); !refusal.empty()) {
        reason = refusal;
        return std::nullopt;
    }
    const int fd = connectUnixSocket(path, SocketMode::nonBlocking, &reason);
    if (fd < 0) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + kSwayTimeout;
    std::string message(kMagic, sizeof kMagic);
    const std::uint32_t fields[2] = {std::uint32_t(payload.size()), type};
    message.append(reinterpret_cast<const char*>(fields), sizeof fields);
    message.append(payload);
    char header[kHeader];
    std::optional<std::string> answer;
    if (transfer(fd, message.data(), message.size(), true, deadline) &&
        transfer(fd, header, kHeader, false, deadline) &&
        std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
        readU32(header + sizeof kMagic + 4) == type) {
        const std::uint32_t length = readU32(header + sizeof kMagic);
        if (length <= kMaxSwayReply) {
            std::string body(length, '\0');
            if (transfer(fd, body.data(), body.size(), false, deadline)) {
                answer = std::move(body);
            }
        }
    }
    close(fd);
    if (!answer) {
        reason = std::string("sway at ") + path + " gave no answer in time";
    }
    return answer;
}

std::vector<Window> windowsOfTree(std::string_view treeJson) {
    std::vector<Window> windows;
    const auto tree = nlohmann::json::parse(treeJson, nullptr, false);
    if (!tree.is_object()) {
        return windows;
    }
    const auto number = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    std::function<void(const nlohmann::json&, bool)> walk = [&](const nlohmann::json& node,
                                                                bool scratchpad) {
        if (!node.is_object()) {
            return;
        }
        const std::string type = node.value("type", "");
        const std::string name = node.contains("name") && node["name"].is_string()
                                     ? node["name"].get<std::string>()
                                     : std::string();
        if (type == "workspace") {
            scratchpad = name == "__i3_scratch";
        }
        const auto pid = node.find("pid");
        if ((type == "con" || type == "floating_con") && pid != node.end() &&
            pid->is_number_integer() && node.contains("rect") && node.contains("window_rect")) {
            Window window;
            window.id = node.value("id", std::uint64_t(0));
            window.pid = pid->get<std::int32_t>();
            if (node.contains("name") && node["name"].is_string()) {
                window.title = name;
            }
            const auto& rect = node["rect"];
            const auto& content = node["window_rect"];
            window.frame = {number(rect, "x") + number(content, "x"),
                            number(rect, "y") + number(content, "y"), number(content, "width"),
                            number(content, "height")};
            window.viewable = node.value("visible", false);
            window.hidden = scratchpad;
            windows.push_back(window);
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            const auto it = node.find(children);
            if (it != node.end() && it->is_array()) {
                for (const auto& child : *it) {
                    walk(child, scratchpad);
                }
            }
        }
    };
    walk(tree, false);
    return windows;
}

std::optional<std::vector<Window>> swayWindows() {
    const auto tree = swayRequest(kGetTree);
    if (!tree) {
        return std::nullopt;
    }
    return windowsOfTree(*tree);
}

bool swayAnswers() {
    return swayRequest(kGetVersion).has_value();
}

}  // namespace orv::desktop::sway
