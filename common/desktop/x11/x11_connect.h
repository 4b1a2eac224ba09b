// Making the connection to the X server without waiting on the server unbounded.
//
// libxcb reads the server's handshake and the extensions' data with no time limit: a
// server that accepts the socket but does not answer (stopped, wedged) would hold the
// caller forever. So the connection is made on a thread of its own, and the caller only
// waits for it, as long as it chooses. An attempt the caller stopped waiting for goes on
// alone; the connection it makes later is the caller's to take at its next look, or is
// closed by the thread once the caller has dropped the attempt. As an X11Connection
// keeps one attempt at a time, a server that never answers holds one thread per
// connection, never more.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <xcb/xcb.h>

namespace orv::desktop::x11 {

// A connection with its handshake done and the extensions' data read.
struct MadeConnection {
    xcb_connection_t* connection = nullptr;
    const xcb_screen_t* screen = nullptr;  // the default screen
    bool hasMonitors = false;              // RandR 1.5
};

class ConnectAttempt {
  public:
    // Starts connecting to the server DISPLAY names; `required`: an extension the server
    // must offer, or none.
    explicit ConnectAttempt(xcb_extension_t* required);
    // A connection not taken is closed, now or when the thread makes it.
    ~ConnectAttempt();
    ConnectAttempt(const ConnectAttempt&) = delete;
    ConnectAttempt& operator=(const ConnectAttempt&) = delete;

    // Whether the attempt has ended, waiting for it until `until` at most.
    bool waitUntil(std::chrono::steady_clock::time_point until);

    // Once ended: the connection, which the caller now owns; nothing when the server
    // could not be reached, lacks the required extension, or no thread could be started.
    std::optional<MadeConnection> take();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace orv::desktop::x11
