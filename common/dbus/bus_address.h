// The D-Bus addresses this process agrees to open. Every address it is handed comes from
// outside: the environment, the session bus's answer for the accessibility bus, an
// application's answer for its own socket. Some transports run a program (unixexec:),
// start a bus (autolaunch:), reach other machines (tcp:, nonce-tcp:) or ask other
// services where to go (launchd:, systemd:); only connecting to a local socket is wanted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::dbus {

struct BusAddressCheck {
    // What may be opened: the `unix:path=` (absolute) and `unix:abstract=` entries of the
    // address, in their order, each with its guid and nothing else. Empty when none.
    std::optional<std::string> address;
    // Why nothing is left, for a reply (starts with BUS_ADDRESS_REFUSED); names transports and keys
    // only, never text taken from the address.
    std::string refusal;
};

// How every refusal starts.
inline constexpr const char* BUS_ADDRESS_REFUSED = "the bus address was refused";

BusAddressCheck checkBusAddress(std::string_view address);

}  // namespace orv::dbus
