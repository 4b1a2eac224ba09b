#include "common/dbus/bus_address.h"

#include <dbus/dbus.h>

#include <array>
#include <memory>
#include <vector>

namespace orv::dbus {

namespace {

struct EntriesDeleter {
    void operator()(DBusAddressEntry** entries) const { dbus_address_entries_free(entries); }
};

// A transport named in a refusal: one of these words, never the peer's own text.
std::string_view transportWord(const char* method) {
    static constexpr std::array<std::string_view, 8> KNOWN = {
        "unix", "unixexec", "tcp", "nonce-tcp", "launchd", "autolaunch", "systemd", "autostart",
    };
    for (std::string_view known : KNOWN) {
        if (method && known == method) {
            return known;
        }
    }
    return "an unknown transport";
}

std::optional<std::string> escaped(const char* value) {
    char* text = dbus_address_escape_value(value);
    if (!text) {
        return std::nullopt;
    }
    std::string out(text);
    dbus_free(text);
    return out;
}

struct EntryCheck {
    std::optional<std::string> kept;  // the entry as it will be opened
    std::string refusal;
};

// One entry: a unix socket to connect to, named by exactly one of path= (absolute) and
// abstract=. The folder keys (dir=, tmpdir=, runtime=) tell a server where to listen.
EntryCheck checkEntry(DBusAddressEntry* entry) {
    const char* method = dbus_address_entry_get_method(entry);
    if (!method || std::string_view(method) != "unix") {
        return {std::nullopt, std::string(transportWord(method)) + " is not a unix socket"};
    }
    for (const char* folderKey : {"dir", "tmpdir", "runtime"}) {
        if (dbus_address_entry_get_value(entry, folderKey)) {
            return {std::nullopt, std::string("unix:") + folderKey +
                                      "= names a folder to listen in, not a socket"};
        }
    }
    const char* path = dbus_address_entry_get_value(entry, "path");
    const char* abstract = dbus_address_entry_get_value(entry, "abstract");
    if (path && abstract) {
        return {std::nullopt, "unix: names both a path and an abstract socket"};
    }
    if (!path && !abstract) {
        return {std::nullopt, "unix: names no socket"};
    }
    if (path && path[0] != '/') {
        return {std::nullopt, "unix:path= is not an absolute path"};
    }
    if (abstract && !*abstract) {
        return {std::nullopt, "unix:abstract= is empty"};
    }
    std::optional<std::string> value = escaped(path ? path : abstract);
    if (!value) {
        return {std::nullopt, "out of memory"};
    }
    std::string kept = std::string(path ? "unix:path=" : "unix:abstract=") + *value;
    // The guid lets libdbus check that the server is the one the address was made for.
    if (const char* guid = dbus_address_entry_get_value(entry, "guid")) {
        std::optional<std::string> g = escaped(guid);
        if (!g) {
            return {std::nullopt, "out of memory"};
        }
        kept += ",guid=" + *g;
    }
    return {std::move(kept), {}};
}

}  // namespace

// A list keeps its acceptable entries and drops the others rather than being refused
// whole: libdbus tries the entries in order and stops at the first that connects, so a
// dropped entry is one that would only have been tried after, or instead of, a socket we
// accept. What is opened is rebuilt from the parsed values, so no key, transport or
// escape of the original reaches libdbus. A list with nothing acceptable is refused.
BusAddressCheck checkBusAddress(std::string_view address) {
    std::string text(address);
    if (text.empty() || text.find('\0') != std::string::npos) {
        return {std::nullopt, std::string(BUS_ADDRESS_REFUSED) + ": it is empty or not text"};
    }
    DBusAddressEntry** raw = nullptr;
    int count = 0;
    DBusError error;
    dbus_error_init(&error);
    if (!dbus_parse_address(text.c_str(), &raw, &count, &error)) {
        dbus_error_free(&error);
        return {std::nullopt, std::string(BUS_ADDRESS_REFUSED) + ": it is not a D-Bus address"};
    }
    std::unique_ptr<DBusAddressEntry*, EntriesDeleter> entries(raw);
    std::string kept;
    std::vector<std::string> refusals;
    for (int i = 0; i < count; ++i) {
        EntryCheck entry = checkEntry(entries.get()[i]);
        if (entry.kept) {
            kept += (kept.empty() ? "" : ";") + *entry.kept;
        } else if (refusals.size() < 4) {
            refusals.push_back(std::move(entry.refusal));
        }
    }
    if (!kept.empty()) {
        return {std::move(kept), {}};
    }
    if (refusals.empty()) {
        return {std::nullopt, std::string(BUS_ADDRESS_REFUSED) + ": it names no transport"};
    }
    std::string refusal =
        std::string(BUS_ADDRESS_REFUSED) + " (only unix:path= and unix:abstract= are opened): ";
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        refusal += (i ? "; " : "") + refusals[i];
    }
    return {std::nullopt, std::move(refusal)};
}

}  // namespace orv::dbus
