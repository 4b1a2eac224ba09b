#include "common/desktop/kwin/wayland_display.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/unix_socket.h"

namespace orv::desktop::kwin {

std::string waylandSocketPath() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) {
        return {};
    }
    if (name[0] == '/') {
        return name;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        return {};
    }
    return std::string(runtime) + "/" + name;
}

wl_display* connectWaylandDisplay() {
    return connectWaylandSocket(waylandSocketPath());
}

wl_display* connectWaylandSocket(const std::string& path) {
    ucred peer{};
    const int fd = connectOwnUsersSocket(path, SocketMode::blocking, &peer);
    if (fd < 0) {
        return nullptr;
    }
    return wl_display_connect_to_fd(fd);  // owns fd from here, even on failure
}

std::optional<pid_t> waylandCompositorProcess() {
    ucred peer{};
    const int fd = connectOwnUsersSocket(waylandSocketPath(), SocketMode::blocking, &peer);
    if (fd < 0) {
        return std::nullopt;
    }
    close(fd);
    return peer.pid > 0 ? std::optional<pid_t>(peer.pid) : std::nullopt;
}

namespace {

void syncDone(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener SYNC_LISTENER = {syncDone};

}  // namespace

bool roundtripBounded(wl_display* display, wl_event_queue* queue, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!wrapper) {
        return false;
    }
    if (queue) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    }
    bool done = false;
    wl_callback* callback = wl_display_sync(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    if (!callback) {
        return false;
    }
    wl_callback_add_listener(callback, &SYNC_LISTENER, &done);
    auto dispatchPending = [&] {
        return queue ? wl_display_dispatch_queue_pending(display, queue)
                     : wl_display_dispatch_pending(display);
    };
    auto prepare = [&] {
        return queue ? wl_display_prepare_read_queue(display, queue)
                     : wl_display_prepare_read(display);
    };
    while (!done) {
        while (prepare() != 0) {
            if (dispatchPending() < 0) {
                return false;  // the callback goes with the broken connection
            }
            if (done) {
                return true;
            }
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) <= 0) {
            wl_display_cancel_read(display);
            if (!done) {
                // The sync is still out: its answer must not reach our dead flag.
                wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(callback), nullptr);
                wl_callback_destroy(callback);
            }
            return done;
        }
        if (wl_display_read_events(display) < 0 || dispatchPending() < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace orv::desktop::kwin
