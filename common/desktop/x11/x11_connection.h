// The connection to the X server named by DISPLAY, made when first needed and made
// again after it failed, so that the program outlives a restart of the server.
//
// A user that needs an extension (orv-actuate's input needs XTest) names it when the
// connection is made; a server without it then counts as unreachable.
//
// libxcb reports a broken connection as a state, never by ending the process; this
// class turns that state into "no connection" and drops it, and the next use connects
// anew.
//
// No wait on the server is unbounded: a server that stops answering (stopped, wedged)
// must cost a command X_SERVER_WAIT_BOUND, never hang it. Replies are waited for through
// waitReply, room to write through flush, the handshake on a thread of its own
// (x11_connect.h). A wait that runs out leaves the connection broken for good: its
// socket is shut, so a reply that comes late is never read, let alone taken for the
// answer to a later request, and writing to it no longer blocks; the next use connects
// anew. Until that server has answered a connection attempt again it gets no further
// wait: the attempt goes on in the background and a later use takes its connection.
//
// Writing to a server that went away would raise SIGPIPE, which is kept from the
// process while a guard is held. The connection may be used from several threads
// (orv-actuate's command thread and keyboard restorer); each holds its mutex (through
// `XGuard`) while it does.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <xcb/xcb.h>

#include "common/desktop/x11/x11_connect.h"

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

// The longest any wait on the X server lasts: a reply, room in the socket, the
// handshake. A healthy server answers in milliseconds, also under load.
inline constexpr std::chrono::milliseconds X_SERVER_WAIT_BOUND{2000};

// A reply of libxcb's, freed with free().
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using OwnedReply = std::unique_ptr<Reply, FreeReply>;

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
    // server cannot be reached, lacks the required extension or has not finished the
    // handshake within X_SERVER_WAIT_BOUND.
    xcb_connection_t* get();

    // The reply to a request sent on the live connection, waited for at most
    // X_SERVER_WAIT_BOUND after sending what is buffered; null when the request failed,
    // the connection broke or the wait ran out. `replyFunction` is the request's
    // xcb_*_reply, named only for its reply type (it would wait unbounded, and is never
    // called). Events read meanwhile stay queued for readEvents.
    template <typename Reply, typename Cookie>
    OwnedReply<Reply> waitReply(Reply* (*replyFunction)(xcb_connection_t*, Cookie,
                                                        xcb_generic_error_t**),
                                Cookie cookie) {
        (void)replyFunction;
        return OwnedReply<Reply>(static_cast<Reply*>(waitReplyData(cookie.sequence)));
    }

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

    // Sends what is buffered, waiting for room at most X_SERVER_WAIT_BOUND. A connection
    // found broken is dropped.
    void flush();

    // A round trip: returns once the server has handled every request sent before.
    // False (and the connection dropped) when the connection broke or the server did
    // not answer in time.
    bool sync();

    // Drops the connection when it has failed; true when it is still good. Call after
    // a reply did not come.
    bool check();

  private:
    using Clock = std::chrono::steady_clock;

    void* waitReplyData(unsigned int sequence);
    // Waits until the socket takes what libxcb buffered, then writes it; false when the
    // connection broke or the wait ran out.
    bool flushUntil(Clock::time_point deadline);
    // The server let a wait run out: the connection is given up (see above).
    void stall();
    bool broken() const;
    void drop();

    xcb_extension_t* required_ = nullptr;
    xcb_connection_t* connection_ = nullptr;
    bool stalled_ = false;        // connection_ let a wait run out
    bool serverStalled_ = false;  // since then no connection attempt has ended
    std::unique_ptr<ConnectAttempt> connecting_;
    const xcb_screen_t* screen_ = nullptr;
    bool hasMonitors_ = false;
    std::uint64_t generation_ = 0;
    EventHandler eventHandler_;
    std::mutex mutex_;
};

}  // namespace orv::desktop::x11
