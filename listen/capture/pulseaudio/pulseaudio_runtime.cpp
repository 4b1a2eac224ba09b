#include "listen/capture/pulseaudio/pulseaudio_runtime.h"

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <unistd.h>

#include <chrono>

#include "common/unix_socket.h"
#include "listen/capture/procfs/pulse_bridge.h"

namespace orv::listen::pulseaudio {
namespace {

// A server that accepts the socket but does not get the connection ready within this
// long counts as not reachable.
constexpr auto READY_BOUND = std::chrono::seconds(2);

}  // namespace

std::optional<ServerAddress> serverAddress(const std::vector<std::string>& socketPaths) {
    for (const auto& path : socketPaths) {
        auto pinned = PinnedSocketPath::pin(path);
        if (!pinned) {
            continue;
        }
        const int fd = connectOwnUsersSocket(pinned->path(), SocketMode::nonBlocking);
        if (fd >= 0) {
            close(fd);
            return ServerAddress{std::move(*pinned)};
        }
    }
    return std::nullopt;
}

bool serverAcceptsConnection() {
    const auto address = serverAddress(procfs::pulseSocketPathsOfThisSession());
    if (!address) {
        return false;
    }
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    bool ready = false;
    if (pa_context* context = pa_context_new(pa_mainloop_get_api(loop), CLIENT_NAME)) {
        if (pa_context_connect(context, address->address().c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) >= 0) {
            const auto deadline = std::chrono::steady_clock::now() + READY_BOUND;
            while (true) {
                pa_context_state_t state = pa_context_get_state(context);
                if (state == PA_CONTEXT_READY) {
                    ready = true;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    break;
                }
                auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    break;
                }
                // One bounded iteration: wait for events at most the time left.
                if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
                    pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
                    break;
                }
            }
            pa_context_disconnect(context);
        }
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return ready;
}

}  // namespace orv::listen::pulseaudio
