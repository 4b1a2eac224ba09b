#include "actuate/accessibility/atspi/toolkit_switch.h"

#include "actuate/accessibility/atspi/atspi_node.h"
#include "common/dbus/dbus_client.h"

namespace orv::actuate::atspi {

using dbus::Message;
using dbus::methodCall;

namespace {

constexpr const char* LAUNCHER = "org.a11y.Bus";
constexpr const char* LAUNCHER_PATH = "/org/a11y/bus";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* STATUS = "org.a11y.Status";
constexpr const char* IS_ENABLED = "IsEnabled";

std::optional<bool> readIsEnabled(DbusClient& bus, int timeoutMs) {
    Message get = methodCall(LAUNCHER, LAUNCHER_PATH, PROPERTIES, "Get");
    const char* interface = STATUS;
    const char* property = IS_ENABLED;
    if (!get || !dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                          &property, DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    Message reply = bus.call(std::move(get), timeoutMs);
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        return std::nullopt;
    }
    return readBooleanVariant(reply.get());
}

bool setIsEnabled(DbusClient& bus, int timeoutMs) {
    Message set = methodCall(LAUNCHER, LAUNCHER_PATH, PROPERTIES, "Set");
    if (!set) {
        return false;
    }
    const char* interface = STATUS;
    const char* property = IS_ENABLED;
    dbus_bool_t on = TRUE;
    DBusMessageIter iter, variant;
    dbus_message_iter_init_append(set.get(), &iter);
    if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &interface) ||
        !dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &property) ||
        !dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "b", &variant) ||
        !dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on) ||
        !dbus_message_iter_close_container(&iter, &variant)) {
        return false;
    }
    Message reply = bus.call(std::move(set), timeoutMs);
    return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

}  // namespace

ToolkitSwitch turnOnToolkitAccessibility(DbusClient& sessionBus, int timeoutMs) {
    std::optional<bool> enabled = readIsEnabled(sessionBus, timeoutMs);
    if (!enabled) {
        return ToolkitSwitch::kUnknown;
    }
    if (*enabled) {
        return ToolkitSwitch::kWasOn;
    }
    // The launcher's answer to the Set is not proof: read the property back.
    if (!setIsEnabled(sessionBus, timeoutMs) || readIsEnabled(sessionBus, timeoutMs) != true) {
        return ToolkitSwitch::kUnknown;
    }
    return ToolkitSwitch::kTurnedOn;
}

}  // namespace orv::actuate::atspi
