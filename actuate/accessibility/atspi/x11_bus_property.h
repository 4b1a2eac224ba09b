// The accessibility bus named on the X root window, as the bus launcher names it there.
//
// Qt 5 (5.15) on X11 connects to the accessibility bus as it starts when the root
// window's AT_SPI_BUS property names the bus, and then registers with the registry.
// Without the property it asks the launcher for the address when IsEnabled (or
// ScreenReaderEnabled) is on, but mostly registers before that connection is up, and
// then is never listed. (As a native Wayland client it waits for the connection, and
// IsEnabled is enough.) It follows neither the property nor the switches while it
// runs. The launcher sets the property only when its own environment names the X
// display (and not a Wayland one); a launcher the session bus started before the
// display was known leaves it out.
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
// (WAYLAND_DISPLAY) nothing is done, as the launcher does nothing there. Connecting and
// every reply are bounded as all waits on the X server are (common/desktop/x11/).
RootBusProperty publishBusOnRootWindow(const std::string& address);

}  // namespace orv::actuate::atspi
