#include "common/desktop/x11/x11_connection.h"

#include <cstdlib>
#include <ctime>

#include <pthread.h>
#include <xcb/randr.h>

namespace orv::desktop::x11 {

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
    if (connection_ && xcb_connection_has_error(connection_)) {
        drop();
    }
    if (connection_) {
        // Every keymap change we make comes back as a MappingNotify, which the server
        // sends to all clients: events are taken off the connection before they pile up.
        readEvents();
        return connection_;
    }
    // No DISPLAY: xcb_connect returns a connection in the error state, like an
    // unreachable server.
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    const xcb_query_extension_reply_t* required =
        required_ ? xcb_get_extension_data(c, required_) : nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    if ((required_ && (!required || !required->present)) || !it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    screen_ = it.data;
    hasMonitors_ = false;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        auto* version = xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
        if (version) {
            hasMonitors_ = version->major_version > 1 ||
                           (version->major_version == 1 && version->minor_version >= 5);
            std::free(version);
        }
    }
    if (xcb_connection_has_error(c)) {
        screen_ = nullptr;
        hasMonitors_ = false;
        xcb_disconnect(c);
        return nullptr;
    }
    connection_ = c;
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
        xcb_flush(connection_);
        check();
    }
}

bool X11Connection::sync() {
    if (!connection_) {
        return false;
    }
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    std::free(reply);
    return reply ? true : check();
}

bool X11Connection::check() {
    if (connection_ && xcb_connection_has_error(connection_)) {
        drop();
    }
    return connection_ != nullptr;
}

void X11Connection::drop() {
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    screen_ = nullptr;
    hasMonitors_ = false;
}

}  // namespace orv::desktop::x11
