#include "common/desktop/mutter/display_config.h"

#include <dbus/dbus.h>

#include <cmath>
#include <cstring>
#include <map>

#include "common/desktop/mutter/mutter_bus.h"

namespace orv::desktop::mutter {

namespace {

// Logical layout mode: frames are the mode divided by the scale.
constexpr std::uint32_t LAYOUT_MODE_LOGICAL = 1;

struct Mode {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Reads the basic value at the iterator when it has `type`.
template <typename T>
bool basic(DBusMessageIter* it, int type, T* out) {
    if (dbus_message_iter_get_arg_type(it) != type) {
        return false;
    }
    dbus_message_iter_get_basic(it, out);
    return true;
}

bool string(DBusMessageIter* it, std::string* out) {
    const char* text = nullptr;
    if (!basic(it, DBUS_TYPE_STRING, &text) || !text) {
        return false;
    }
    *out = text;
    return true;
}

// Calls `each` with an iterator on every element of the array at `it`.
template <typename F>
bool forEach(DBusMessageIter* it, F each) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) {
        return false;
    }
    DBusMessageIter element;
    dbus_message_iter_recurse(it, &element);
    while (dbus_message_iter_get_arg_type(&element) != DBUS_TYPE_INVALID) {
        if (!each(&element)) {
            return false;
        }
        dbus_message_iter_next(&element);
    }
    return true;
}

// Calls `each(key, value iterator)` for every entry of an a{sv} at `it`.
template <typename F>
bool forEachProperty(DBusMessageIter* it, F each) {
    return forEach(it, [&](DBusMessageIter* entry) {
        DBusMessageIter fields, variant;
        dbus_message_iter_recurse(entry, &fields);
        std::string key;
        if (!string(&fields, &key) || !dbus_message_iter_next(&fields) ||
            dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_VARIANT) {
            return false;
        }
        dbus_message_iter_recurse(&fields, &variant);
        each(key, &variant);
        return true;
    });
}

// (ssss): connector, vendor, product, serial; the connector is the first.
bool connectorOf(DBusMessageIter* it, std::string* connector) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) {
        return false;
    }
    DBusMessageIter fields;
    dbus_message_iter_recurse(it, &fields);
    return string(&fields, connector);
}

// (siiddada{sv}): a mode; whether it is the current one.
bool readMode(DBusMessageIter* it, Mode* mode, bool* current) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(it, &fields);
    std::string id;
    if (!string(&fields, &id) || !dbus_message_iter_next(&fields) ||
        !basic(&fields, DBUS_TYPE_INT32, &mode->width) || !dbus_message_iter_next(&fields) ||
        !basic(&fields, DBUS_TYPE_INT32, &mode->height)) {
        return false;
    }
    for (int skip = 0; skip < 4; ++skip) {  // refresh rate, preferred scale, scales, then
        if (!dbus_message_iter_next(&fields)) {
            return false;
        }
    }
    *current = false;
    return forEachProperty(&fields, [&](const std::string& key, DBusMessageIter* value) {
        dbus_bool_t flag = FALSE;
        if (key == "is-current" && basic(value, DBUS_TYPE_BOOLEAN, &flag)) {
            *current = flag;
        }
    });
}

// ((ssss)a(siiddada{sv})a{sv}): a physical monitor and its current mode.
bool readPhysical(DBusMessageIter* it, std::map<std::string, Mode>* currentModes) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(it, &fields);
    std::string connector;
    if (!connectorOf(&fields, &connector) || !dbus_message_iter_next(&fields)) {
        return false;
    }
    return forEach(&fields, [&](DBusMessageIter* modeIt) {
        Mode mode;
        bool current = false;
        if (!readMode(modeIt, &mode, &current)) {
            return false;
        }
        if (current) {
            (*currentModes)[connector] = mode;
        }
        return true;
    });
}

struct Logical {
    std::int32_t x = 0, y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<std::string> connectors;
};

// (iiduba(ssss)a{sv}): a logical monitor.
bool readLogical(DBusMessageIter* it, Logical* logical) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(it, &fields);
    dbus_bool_t primary = FALSE;
    if (!basic(&fields, DBUS_TYPE_INT32, &logical->x) || !dbus_message_iter_next(&fields) ||
        !basic(&fields, DBUS_TYPE_INT32, &logical->y) || !dbus_message_iter_next(&fields) ||
        !basic(&fields, DBUS_TYPE_DOUBLE, &logical->scale) || !dbus_message_iter_next(&fields) ||
        !basic(&fields, DBUS_TYPE_UINT32, &logical->transform) ||
        !dbus_message_iter_next(&fields) || !basic(&fields, DBUS_TYPE_BOOLEAN, &primary) ||
        !dbus_message_iter_next(&fields)) {
        return false;
    }
    logical->primary = primary;
    return forEach(&fields, [&](DBusMessageIter* monitor) {
        std::string connector;
        if (!connectorOf(monitor, &connector)) {
            return false;
        }
        logical->connectors.push_back(connector);
        return true;
    });
}

}  // namespace

MonitorId mutterMonitorId(std::string_view connector) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : connector) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

std::optional<std::vector<MutterMonitor>> parseCurrentState(DBusMessage* reply) {
    if (!reply || std::strcmp(dbus_message_get_signature(reply),
                              "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}") != 0) {
        return std::nullopt;
    }
    DBusMessageIter it;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_next(&it);  // the configuration serial
    std::map<std::string, Mode> currentModes;
    if (!forEach(&it, [&](DBusMessageIter* m) { return readPhysical(m, &currentModes); })) {
        return std::nullopt;
    }
    dbus_message_iter_next(&it);
    std::vector<Logical> logicals;
    if (!forEach(&it, [&](DBusMessageIter* l) {
            Logical logical;
            if (!readLogical(l, &logical)) {
                return false;
            }
            logicals.push_back(std::move(logical));
            return true;
        })) {
        return std::nullopt;
    }
    dbus_message_iter_next(&it);
    std::uint32_t layoutMode = LAYOUT_MODE_LOGICAL;
    forEachProperty(&it, [&](const std::string& key, DBusMessageIter* value) {
        if (key == "layout-mode") {
            basic(value, DBUS_TYPE_UINT32, &layoutMode);
        }
    });

    std::vector<MutterMonitor> monitors;
    for (const Logical& logical : logicals) {
        if (logical.connectors.empty() || !currentModes.count(logical.connectors.front())) {
            continue;  // no monitor of it is lit
        }
        Mode mode = currentModes[logical.connectors.front()];
        if (logical.transform % 2 == 1) {  // 90 or 270 degrees, flipped or not
            std::swap(mode.width, mode.height);
        }
        const double divisor =
            layoutMode == LAYOUT_MODE_LOGICAL && logical.scale > 0 ? logical.scale : 1.0;
        MutterMonitor monitor;
        monitor.connector = logical.connectors.front();
        monitor.monitor.id = mutterMonitorId(monitor.connector);
        monitor.monitor.frame = {static_cast<double>(logical.x), static_cast<double>(logical.y),
                                 std::round(mode.width / divisor),
                                 std::round(mode.height / divisor)};
        monitor.monitor.primary = logical.primary;
        monitor.monitor.pixelsWide = static_cast<std::uint64_t>(std::max(0, mode.width));
        monitor.monitor.pixelsHigh = static_cast<std::uint64_t>(std::max(0, mode.height));
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

std::optional<std::vector<MutterMonitor>> readMutterMonitors(dbus::DbusClient& bus) {
    dbus::Message call = dbus::methodCall(DISPLAY_CONFIG_NAME, "/org/gnome/Mutter/DisplayConfig",
                                          DISPLAY_CONFIG_NAME, "GetCurrentState");
    dbus::Message reply = bus.call(std::move(call), MUTTER_CALL_TIMEOUT_MS);
    return parseCurrentState(reply.get());
}

}  // namespace orv::desktop::mutter
