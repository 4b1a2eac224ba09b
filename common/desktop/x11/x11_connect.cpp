#include "common/desktop/x11/x11_connect.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <xcb/randr.h>

namespace orv::desktop::x11 {

namespace {

// The handshake and every query the connection needs before use; each of them may wait
// on the server for as long as it takes.
std::optional<MadeConnection> establish(xcb_extension_t* required) {
    // No DISPLAY: xcb_connect returns a connection in the error state, like an
    // unreachable server.
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    // Extension data is read here, once: a later request of the extension finds it in
    // the connection's cache instead of asking the server.
    const xcb_query_extension_reply_t* requiredData =
        required ? xcb_get_extension_data(c, required) : nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    if ((required && (!requiredData || !requiredData->present)) || !it.rem) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    MadeConnection made{c, it.data, false};
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        auto* version = xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
        if (version) {
            made.hasMonitors = version->major_version > 1 ||
                               (version->major_version == 1 && version->minor_version >= 5);
            std::free(version);
        }
    }
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    return made;
}

}  // namespace

// What the connecting thread and the attempt share.
struct ConnectAttempt::Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool dropped = false;  // the attempt is gone: nobody takes the connection any more
    std::optional<MadeConnection> made;
};

ConnectAttempt::ConnectAttempt(xcb_extension_t* required) : shared_(std::make_shared<Shared>()) {
    // The thread takes no signals: they stay the other threads' to handle (SIGPIPE
    // included, which a write to a server that went away raises).
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        std::thread([shared = shared_, required] {
            auto made = establish(required);
            std::lock_guard lock(shared->mutex);
            if (shared->dropped) {
                if (made) {
                    xcb_disconnect(made->connection);
                }
                return;
            }
            shared->made = made;
            shared->done = true;
            shared->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        shared_->done = true;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ConnectAttempt::~ConnectAttempt() {
    std::lock_guard lock(shared_->mutex);
    shared_->dropped = true;
    if (shared_->made) {
        xcb_disconnect(shared_->made->connection);
        shared_->made.reset();
    }
}

bool ConnectAttempt::waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(shared_->mutex);
    return shared_->finished.wait_until(lock, until, [&] { return shared_->done; });
}

std::optional<MadeConnection> ConnectAttempt::take() {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->done) {
        return std::nullopt;
    }
    return std::exchange(shared_->made, std::nullopt);
}

}  // namespace orv::desktop::x11
