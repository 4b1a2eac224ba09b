// The session bus and what the bus daemon itself says of its peers. The address comes
// from the environment and goes through the same check as every other bus address (only
// local sockets are opened). A service is known by the unique name that owns its
// well-known name, and a unique name's process by what the bus daemon read from the
// kernel when that peer connected (GetConnectionUnixProcessID), never by what a message
// says of itself.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/dbus/dbus_client.h"

namespace orv::dbus {

// A new private connection to DBUS_SESSION_BUS_ADDRESS, each step bounded by
// `timeoutMs`; or why there is none.
Connection connectSessionBus(int timeoutMs);

// The unique name that owns `name` now; nothing when nobody does or the bus does not
// answer within `timeoutMs`.
std::optional<std::string> nameOwner(DbusClient& bus, const char* name, int timeoutMs);

// The process behind the unique name `peer`, as the kernel told the bus daemon; nothing
// when the bus does not know it or does not answer within `timeoutMs`.
std::optional<pid_t> connectionProcessId(DbusClient& bus, const std::string& peer, int timeoutMs);

}  // namespace orv::dbus
