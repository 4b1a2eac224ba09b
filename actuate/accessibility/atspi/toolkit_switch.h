// Turning the toolkits' accessibility on for the session, as a screen reader does.
//
// Chromium joins the accessibility bus only when org.a11y.Status.IsEnabled of the bus
// launcher (org.a11y.Bus on the session bus) is true when it starts; it does not follow
// a later change. Nor does Qt 5, which joins when IsEnabled (or ScreenReaderEnabled,
// read first) is true when it starts, or on X11 when the root window names the bus
// (x11_bus_property.h), without which it registers there in few runs; as a native
// Wayland client IsEnabled is all it needs. GTK 3 and GTK 4 join whenever
// the bus is reachable. ScreenReaderEnabled is not touched: the launcher keeps it in
// the desktop's "screen reader" setting, which a desktop takes as the order to start
// its screen reader, and no toolkit measured needs it. The launcher also keeps
// IsEnabled in the desktop's settings, so it stays on after this process ends, as a
// screen reader leaves it.
#pragma once

#include <cstdint>
#include <optional>

namespace orv::dbus {
class DbusClient;
}

namespace orv::actuate::atspi {

using dbus::DbusClient;

enum class ToolkitSwitch {
    kWasOn,     // IsEnabled was already true
    kTurnedOn,  // it was false and this call set it
    kUnknown,   // the launcher did not answer, or refused the change
};

// Reads IsEnabled on `sessionBus` and sets it when it is false; each request waits at
// most `timeoutMs`.
ToolkitSwitch turnOnToolkitAccessibility(DbusClient& sessionBus, int timeoutMs);

}  // namespace orv::actuate::atspi
