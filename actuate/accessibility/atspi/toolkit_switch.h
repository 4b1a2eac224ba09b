// Turning the toolkits' accessibility on for the session, as a screen reader does.
//
// Qt 5 and Chromium join the accessibility bus only when the session says an assistive
// technology is there: the org.a11y.Status properties IsEnabled / ScreenReaderEnabled of
// the bus launcher (org.a11y.Bus on the session bus), which they read once, when they
// start. (Qt 5 also joins when the X root window names the bus in AT_SPI_BUS; GTK joins
// whenever the bus is reachable.) An application started while the switch was off stays
// off the bus until it is restarted.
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
