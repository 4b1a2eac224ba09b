#include "common/desktop/wayland/wayland_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/unix_socket.h"

namespace orv::desktop::wayland {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

void onCallbackDone(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener kCallbackListener = {onCallbackDone};

const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
       std::uint32_t version) {
        static_cast<std::vector<Global>*>(data)->push_back({name, interface, version});
    },
    [](void* data, wl_registry*, std::uint32_t name) {
        auto* globals = static_cast<std::vector<Global>*>(data);
        std::erase_if(*globals, [name](const Global& g) { return g.name == name; });
    },
};

}  // namespace

std::optional<std::string> waylandSocketPath() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) {
        return std::nullopt;
    }
    if (name[0] == '/') {
        return std::string(name);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        return std::nullopt;
    }
    return std::string(runtime) + "/" + name;
}

bool waylandDisplayNamed() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name;
}

std::string socketRefusal(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISSOCK(st.st_mode)) {
        return path + " is not a Unix socket";
    }
    const uid_t self = geteuid();
    if (self != 0 && st.st_uid != self) {
        return path + " belongs to uid " + std::to_string(st.st_uid) + ", not to us";
    }
    return {};
}

std::unique_ptr<WaylandConnection> WaylandConnection::open(std::string* why) {
    std::string local;
    std::string& reason = why ? *why : local;
    const auto path = waylandSocketPath();
    if (!path) {
        reason = "WAYLAND_DISPLAY names no socket";
        return nullptr;
    }
    if (auto refusal = socketRefusal(*path); !refusal.empty()) {
        reason = refusal;
        return nullptr;
    }
    const auto deadline = Clock::now() + kCompositorWelcomeTimeout;
    // libwayland-client expects a blocking descriptor; every wait of ours polls first.
    const int fd = connectUnixSocket(*path, SocketMode::blocking, &reason);
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<WaylandConnection> c(new WaylandConnection);
    c->display_ = wl_display_connect_to_fd(fd);
    if (!c->display_) {
        close(fd);
        reason = "the compositor at " + *path + " refused the connection";
        return nullptr;
    }
    c->registry_ = wl_display_get_registry(c->display_);
    wl_registry_add_listener(c->registry_, &kRegistryListener, &c->globals_);
    if (!c->roundtrip(std::chrono::milliseconds(remainingMs(deadline)))) {
        reason = "the compositor at " + *path + " did not list its globals in time";
        return nullptr;
    }
    return c;
}

WaylandConnection::~WaylandConnection() {
    if (registry_) {
        wl_registry_destroy(registry_);
    }
    if (display_) {
        wl_display_disconnect(display_);
    }
}

std::optional<Global> WaylandConnection::find(const std::string& interface) const {
    for (const Global& g : globals_) {
        if (g.interface == interface) {
            return g;
        }
    }
    return std::nullopt;
}

std::vector<Global> WaylandConnection::findAll(const std::string& interface) const {
    std::vector<Global> found;
    for (const Global& g : globals_) {
        if (g.interface == interface) {
            found.push_back(g);
        }
    }
    return found;
}

void* WaylandConnection::bind(const Global& global, const wl_interface* interface,
                              std::uint32_t version) {
    return wl_registry_bind(registry_, global.name, interface, std::min(global.version, version));
}

bool WaylandConnection::healthy() const {
    return display_ && wl_display_get_error(display_) == 0;
}

bool WaylandConnection::flush(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (healthy()) {
        if (wl_display_flush(display_) >= 0) {
            return true;
        }
        if (errno != EAGAIN) {
            return false;
        }
        pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) {
            return false;
        }
    }
    return false;
}

bool WaylandConnection::dispatchUntil(const std::function<bool()>& done,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (wl_display_dispatch_pending(display_) < 0 ||
            !flush(std::chrono::milliseconds(remainingMs(deadline)))) {
            return false;
        }
        if (done()) {
            return healthy();
        }
        if (wl_display_prepare_read(display_) != 0) {
            continue;  // events arrived meanwhile: dispatch them first
        }
        pollfd p{wl_display_get_fd(display_), POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) {
            wl_display_cancel_read(display_);
            return false;
        }
        if (wl_display_read_events(display_) < 0) {
            return false;
        }
    }
}

bool WaylandConnection::roundtrip(std::chrono::milliseconds timeout) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &kCallbackListener, &done);
    const bool ok = dispatchUntil([&] { return done; }, timeout);
    if (!done) {
        // Never dispatched after this: the flag it points to is about to go.
        wl_callback_destroy(callback);
    }
    return ok;
}

}  // namespace orv::desktop::wayland
