// Proof that the client receiving the keyboard has read the events sent to it.
//
// X clients read events in order. A _NET_WM_PING client message sent after some keys
// is answered (sent back to the root window) only once the client has handled the keys
// before it, and with them read those keys against its keymap. Most toolkits answer
// the ping with or without a window manager; for a client that does not, the caller
// falls back on a timed wait.
//
// Pings are sent without waiting, one after each batch of keys, and their answers are
// collected as they come: a wait for the keys up to some press then ends with the
// answer to the first ping sent after that press, while the client may still be busy
// with the keys that followed. The answers arrive on the same connection as everything
// else; the connection's event handler hands them here.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "common/desktop/x11/x11_connection.h"

namespace orv::actuate::x11 {

using desktop::x11::X11Connection;

class ClientPings {
  public:
    using Clock = std::chrono::steady_clock;

    // Installs itself as the connection's event handler; the caller holds the
    // connection's guard around every call, and the connection outlives this object.
    explicit ClientPings(X11Connection& x);
    ~ClientPings();
    ClientPings(const ClientPings&) = delete;
    ClientPings& operator=(const ClientPings&) = delete;

    // Pings the client that has the keyboard focus (or, when the focus follows the
    // pointer, the client under the pointer) after everything sent so far, without
    // waiting. False when no such client takes part in the ping protocol.
    bool send();

    // Whether an answered ping proves every event sent before `sentBefore` read.
    bool readBefore(Clock::time_point sentBefore) const;

    // Waits at most `timeout` until the client has read every event sent before
    // `sentBefore`: for the answer to the first ping sent after it, sending one now when
    // none is outstanding. True when proven.
    bool awaitReadBefore(Clock::time_point sentBefore, std::chrono::milliseconds timeout);

    // Forgets every ping and answer, and stops watching for answers (after the keys
    // they speak of no longer matter, or are gone with a server).
    void reset();

  private:
    struct Sent {
        std::uint32_t token;
        Clock::time_point at;
    };
    struct Atoms {
        xcb_atom_t protocols;
        xcb_atom_t ping;
    };
    // The atoms and the root's event mask on the live connection; nothing without one.
    std::optional<Atoms> prepare(xcb_connection_t* c);
    // Watches the root window for answers exactly while a ping is unanswered.
    void watchRoot(xcb_connection_t* c);
    void take(const xcb_generic_event_t& event);

    X11Connection& x_;
    std::optional<Atoms> atoms_;
    std::uint64_t generation_ = 0;  // the connection atoms_ and the root mask belong to
    std::uint32_t nextToken_ = 0;
    std::deque<Sent> outstanding_;  // in the order sent
    bool watching_ = false;         // the root's mask is selected on the live connection
    std::optional<Clock::time_point> provenAt_;
};

}  // namespace orv::actuate::x11
