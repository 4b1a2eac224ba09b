// Opening a libdbus connection within a time limit. libdbus connects to a unix socket
// in blocking mode, so a peer whose socket never accepts (its backlog full) would hold
// the caller forever: the open runs on a thread of its own, and one that has not
// returned in time is left to finish (or never) without the caller.
#pragma once

#include <dbus/dbus.h>

#include <string>

namespace orv::dbus {

// At most this many opens left behind at once; past it opens fail at once, so a peer
// that never accepts holds a bounded number of threads.
inline constexpr int MAX_ABANDONED_OPENS = 4;

// The private connection to `address` (already checked), or null when it cannot be made
// within `timeoutMs`, a thread cannot be started, or too many opens are left behind.
// A connection that comes after its caller has given up is closed by its thread.
DBusConnection* openPrivateWithin(const std::string& address, int timeoutMs);

}  // namespace orv::dbus
