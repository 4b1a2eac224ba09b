// The session bus as Mutter's services are reached over it: the address comes from the
// environment and goes through the same check as every other bus address (only local
// sockets are opened), each call is bounded, and a service is known by the unique name
// that owns its well-known name, never by what a message says of itself.
#pragma once

#include <optional>
#include <string>

#include "common/dbus/dbus_client.h"

namespace orv::desktop::mutter {

inline constexpr const char* REMOTE_DESKTOP_NAME = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* SCREEN_CAST_NAME = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* DISPLAY_CONFIG_NAME = "org.gnome.Mutter.DisplayConfig";

// Every call to Mutter and to the bus waits at most this long.
inline constexpr int MUTTER_CALL_TIMEOUT_MS = 2000;

// A new private connection to DBUS_SESSION_BUS_ADDRESS, or why there is none.
dbus::Connection connectSessionBus();

// The unique name that owns `name` now; nothing when nobody does or the bus does not
// answer.
std::optional<std::string> nameOwner(dbus::DbusClient& bus, const char* name);

// Whether `name` has an owner on the session bus now (a fresh, bounded connection).
bool sessionNameHasOwner(const char* name);

}  // namespace orv::desktop::mutter
