#include "common/desktop/mutter/mutter_bus.h"

#include <dbus/dbus.h>

#include <cstdlib>

namespace orv::desktop::mutter {

dbus::Connection connectSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        return {nullptr, "DBUS_SESSION_BUS_ADDRESS is not set"};
    }
    return dbus::DbusClient::connect(address, MUTTER_CALL_TIMEOUT_MS);
}

std::optional<std::string> nameOwner(dbus::DbusClient& bus, const char* name) {
    dbus::Message call =
        dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    if (!call ||
        !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    dbus::Message reply = bus.call(std::move(call), MUTTER_CALL_TIMEOUT_MS);
    const char* owner = nullptr;
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) ||
        !owner || owner[0] != ':') {
        return std::nullopt;
    }
    return std::string(owner);
}

bool sessionNameHasOwner(const char* name) {
    dbus::Connection bus = connectSessionBus();
    return bus.client && nameOwner(*bus.client, name).has_value();
}

}  // namespace orv::desktop::mutter
