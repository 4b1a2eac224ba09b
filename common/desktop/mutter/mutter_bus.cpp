#include "common/desktop/mutter/mutter_bus.h"

#include "common/dbus/session_bus.h"

namespace orv::desktop::mutter {

dbus::Connection connectSessionBus() {
    return dbus::connectSessionBus(MUTTER_CALL_TIMEOUT_MS);
}

std::optional<std::string> nameOwner(dbus::DbusClient& bus, const char* name) {
    return dbus::nameOwner(bus, name, MUTTER_CALL_TIMEOUT_MS);
}

bool sessionNameHasOwner(const char* name) {
    dbus::Connection bus = connectSessionBus();
    return bus.client && nameOwner(*bus.client, name).has_value();
}

}  // namespace orv::desktop::mutter
