// Mutter's monitor arrangement, read with org.gnome.Mutter.DisplayConfig.GetCurrentState.
//
// One monitor per logical monitor (monitors that mirror each other share one). Its frame
// is the logical monitor's rectangle in Mutter's layout coordinates: in the logical
// layout mode (Mutter's default on Wayland) the current mode divided by the scale, in
// the physical mode the mode itself, each turned by the monitor's rotation. Its pixel
// size is the current mode, turned the same way.
//
// The display id rule: the 32-bit FNV-1a hash of the connector name of the logical
// monitor's first monitor ("DP-1", "eDP-1", "Meta-0"), 1 where the hash is 0 (0 names no
// display). A monitor keeps its id while it stays on its connector, across
// rearrangements, mode changes and both programs alike, since both read it here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dbus/dbus_client.h"
#include "common/desktop/desktop.h"

namespace orv::desktop::mutter {

struct MutterMonitor {
    std::string connector;  // the one a ScreenCast stream records
    Monitor monitor;        // frame in Mutter's layout coordinates
};

MonitorId mutterMonitorId(std::string_view connector);

// The reply of GetCurrentState as monitors; nothing when it is not of that call's shape.
std::optional<std::vector<MutterMonitor>> parseCurrentState(DBusMessage* reply);

// Asks Mutter (bounded); nothing when it does not answer or the answer does not parse.
std::optional<std::vector<MutterMonitor>> readMutterMonitors(dbus::DbusClient& bus);

}  // namespace orv::desktop::mutter
