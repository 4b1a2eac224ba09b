// The accessibility bus named on the X root window, as the bus launcher names it there.
//
// Qt 5 (5.15) joins the accessibility bus when it starts if the root window's AT_SPI_BUS
// property names the bus; without the property it asks the launcher for the address on
// the session bus when ScreenReaderEnabled is on, but then does not register with the
// registry, so it is never listed. It follows neither the property nor the switches
// while it runs. The launcher sets the property only when its own environment names
// the X display (and not a Wayland one); a launcher the session bus started before the
// display was known leaves it out, and then Qt 5 applications stay off the bus.
#pragma once

#include <optional>
#include <string>

namespace orv::actuate::atspi {

enum class RootBusProperty {
    kThere,      // the root window already names a bus: left as it is
    kPublished,  // it named none, and now names `address`
    kNoDisplay,  // no X display (or a Wayland session, where the launcher sets none)
    kFailed,     // the server could not be reached or refused the change
};

// Names `address` in AT_SPI_BUS on the root window of the display that DISPLAY names,
// when the property is not there, and reads it back; in a Wayland session
// (WAYLAND_DISPLAY) nothing is done, as the launcher does nothing there. The server's
// replies are waited for at most `timeoutMs` in all (connecting is the shared X
// connection's, common/desktop/x11/).
RootBusProperty publishBusOnRootWindow(const std::string& address, int timeoutMs);

}  // namespace orv::actuate::atspi
