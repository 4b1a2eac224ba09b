#include "common/desktop/x11/x11_connection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace orv::desktop::x11 {

namespace {

// What is left until `deadline`, rounded up, for poll(); 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

SigpipeBlock::SigpipeBlock() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &previous_);
}

SigpipeBlock::~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&previous_, SIGPIPE)) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        const timespec now{0, 0};
        sigtimedwait(&only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

XGuard::XGuard(X11Connection& x) : lock_(x.mutex()) {}

X11Connection::~X11Connection() {
    XGuard guard(*this);
    drop();
}

xcb_connection_t* X11Connection::get() {
    if (connection_ && broken()) {
        drop();
    }
    if (connection_) {
        // Every keymap change we make comes back as a MappingNotify, which the server
        // sends to all clients: events are taken off the connection before they pile up.
        readEvents();
        return connection_;
    }
    if (!connecting_) {
        connecting_ = std::make_unique<ConnectAttempt>(required_);
    }
    const auto now = Clock::now();
    if (!connecting_->waitUntil(serverStalled_ ? now : now + X_SERVER_WAIT_BOUND)) {
        serverStalled_ = true;
        return nullptr;
    }
    serverStalled_ = false;
    const auto made = connecting_->take();
    connecting_.reset();
    if (!made) {
        return nullptr;
    }
    connection_ = made->connection;
    screen_ = made->screen;
    hasMonitors_ = made->hasMonitors;
    ++generation_;
    return connection_;
}

void X11Connection::readEvents() {
    if (!connection_) {
        return;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if (eventHandler_) {
            eventHandler_(*event);
        }
        std::free(event);
    }
}

void X11Connection::flush() {
    if (connection_) {
        flushUntil(Clock::now() + X_SERVER_WAIT_BOUND);
        check();
    }
}

bool X11Connection::sync() {
    if (!connection_) {
        return false;
    }
    const auto reply = waitReply(xcb_get_input_focus_reply, xcb_get_input_focus(connection_));
    return reply ? true : check();
}

bool X11Connection::check() {
    if (connection_ && broken()) {
        drop();
    }
    return connection_ != nullptr;
}

void* X11Connection::waitReplyData(unsigned int sequence) {
    const auto deadline = Clock::now() + X_SERVER_WAIT_BOUND;
    if (!connection_ || !flushUntil(deadline)) {
        return nullptr;
    }
    const int fd = xcb_get_file_descriptor(connection_);
    for (;;) {
        // Reads what the socket holds without waiting: events go to libxcb's event
        // queue, replies to theirs; a broken connection answers at once, with nothing.
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
            std::free(error);
            return reply;
        }
        const int left = millisecondsUntil(deadline);
        if (left == 0) {
            stall();
            return nullptr;
        }
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, left);
    }
}

bool X11Connection::flushUntil(Clock::time_point deadline) {
    if (stalled_ || xcb_connection_has_error(connection_)) {
        return false;
    }
    // xcb_flush writes until all is out, waiting for room as long as that takes. A
    // socket counts as writable only with a good share of its buffer free (a Unix
    // socket: three quarters), far more than libxcb buffers between two flushes.
    const int fd = xcb_get_file_descriptor(connection_);
    for (;;) {
        const int left = millisecondsUntil(deadline);
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, left) > 0) {
            break;
        }
        if (left == 0) {
            stall();
            return false;
        }
    }
    return xcb_flush(connection_) > 0;
}

void X11Connection::stall() {
    // Shut, not closed: libxcb keeps the descriptor until the connection is dropped,
    // and callers may still hold the connection meanwhile. Their requests now fail at
    // once instead of waiting on the server.
    ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
    stalled_ = true;
    serverStalled_ = true;
}

bool X11Connection::broken() const {
    return stalled_ || xcb_connection_has_error(connection_);
}

void X11Connection::drop() {
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    stalled_ = false;
    screen_ = nullptr;
    hasMonitors_ = false;
}

}  // namespace orv::desktop::x11
