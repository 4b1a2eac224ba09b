// The connection to the X server named by DISPLAY, made when first needed and made
// again after it failed, so that the program outlives a restart of the server.
//
// A user that needs an extension (orv-actuate's input needs XTest) names it when the
// connection is made; a server without it then counts as unreachable.
//
// libxcb reports a broken connection as a state, never by ending the process; this
// class turns that state into "no connection" and drops it, and the next use connects
// anew. Writing to a server that went away would raise SIGPIPE, which is kept from the
// process while a guard is held. The connection may be used from several threads
// (orv-actuate's command thread and keyboard restorer); each holds its mutex (through
// `XGuard`) while it does.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <xcb/xcb.h>

namespace orv::desktop::x11 {

// Keeps SIGPIPE from the calling thread while it lives, and swallows one raised
// meanwhile.
class SigpipeBlock {
  public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t previous_;
};

class X11Connection;

// Held around every use of the connection: its mutex and a SigpipeBlock.
class XGuard {
  public:
    explicit XGuard(X11Connection& x);

  private:
    std::lock_guard<std::mutex> lock_;
    SigpipeBlock block_;
};

class X11Connection {
  public:
    // `required`: an extension the server must offer, or none (e.g. &xcb_test_id).
    explicit X11Connection(xcb_extension_t* required = nullptr) : required_(required) {}
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // The live connection, connecting first when there is none; nothing when the
    // server cannot be reached or lacks the required extension.
    xcb_connection_t* get();

    // The default screen of the live connection and its root window.
    const xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_ ? screen_->root : 0; }

    // Counts the connections made; a new value means a new server session, in which
    // nothing this process changed before is in force.
    std::uint64_t generation() const { return generation_; }

    std::mutex& mutex() { return mutex_; }

    // Whether the server offers RandR 1.5 monitors.
    bool hasMonitors() const { return hasMonitors_; }

    // Receives every event the connection reads, on the thread that holds the guard;
    // without a handler events are dropped unread. Events are read when the connection
    // is taken (get) and by readEvents.
    using EventHandler = std::function<void(const xcb_generic_event_t&)>;
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }

    // Hands every event that has arrived to the handler, then frees it; never waits.
    void readEvents();

    // Sends what is buffered. A connection found broken is dropped.
    void flush();

    // A round trip: returns once the server has handled every request sent before.
    // False (and the connection dropped) when the connection broke.
    bool sync();

    // Drops the connection when it has failed; true when it is still good. Call after
    // a reply did not come.
    bool check();

  private:
    void drop();

    xcb_extension_t* required_ = nullptr;
    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    bool hasMonitors_ = false;
    std::uint64_t generation_ = 0;
    EventHandler eventHandler_;
    std::mutex mutex_;
};

}  // namespace orv::desktop::x11
