#include "common/dbus/session_bus.h"

#include <dbus/dbus.h>

#include <cstdlib>

namespace orv::dbus {

namespace {

// The bus daemon's answer to `method` about `argument`: a reply of one `type` value.
Message askBus(DbusClient& bus, const char* method, const char* argument, int type, int timeoutMs) {
    Message call = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method);
    if (!call ||
        !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
        return nullptr;
    }
    Message reply = bus.call(std::move(call), timeoutMs);
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_has_signature(reply.get(), std::string(1, char(type)).c_str())) {
        return nullptr;
    }
    return reply;
}

}  // namespace

Connection connectSessionBus(int timeoutMs) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        return {nullptr, "DBUS_SESSION_BUS_ADDRESS is not set"};
    }
    return DbusClient::connect(address, timeoutMs);
}

std::optional<std::string> nameOwner(DbusClient& bus, const char* name, int timeoutMs) {
    Message reply = askBus(bus, "GetNameOwner", name, DBUS_TYPE_STRING, timeoutMs);
    const char* owner = nullptr;
    if (!reply ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) ||
        !owner || owner[0] != ':') {
        return std::nullopt;
    }
    return std::string(owner);
}

std::optional<pid_t> connectionProcessId(DbusClient& bus, const std::string& peer, int timeoutMs) {
    Message reply =
        askBus(bus, "GetConnectionUnixProcessID", peer.c_str(), DBUS_TYPE_UINT32, timeoutMs);
    dbus_uint32_t pid = 0;
    if (!reply ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID) ||
        pid == 0 || pid > 0x7fffffff) {
        return std::nullopt;
    }
    return pid_t(pid);
}

}  // namespace orv::dbus
