#include "tests/harness/session_bus.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace orv::testing::detail {
namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

int millis(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<long>(1, timeout.count()));
}

// Sends `call` and waits at most `timeout` for its reply; nothing and the reason on an
// error reply or time-out.
Message exchange(DBusConnection* connection, DBusMessage* call, std::chrono::milliseconds timeout,
                 std::string* error) {
    DBusError failure;
    dbus_error_init(&failure);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection, call, millis(timeout), &failure);
    dbus_message_unref(call);
    if (!reply) {
        if (error) {
            *error = std::string(failure.name ? failure.name : "") + ": " +
                     (failure.message ? failure.message : "no reply");
        }
        dbus_error_free(&failure);
        return nullptr;
    }
    return Message(reply);
}

// A private connection that has said Hello (the bus refuses everything before it). We
// send Hello ourselves rather than dbus_bus_register(), whose wait is not bounded.
Connection connect(const std::string& address, std::chrono::milliseconds timeout,
                   std::string* error) {
    static std::once_flag threads;
    std::call_once(threads, [] { dbus_threads_init_default(); });
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* raw = dbus_connection_open_private(address.c_str(), &failure);
    if (!raw) {
        if (error) {
            *error = std::string("cannot connect to ") + address + ": " +
                     (failure.message ? failure.message : "unknown error");
        }
        dbus_error_free(&failure);
        return nullptr;
    }
    Connection connection(raw);
    dbus_connection_set_exit_on_disconnect(raw, FALSE);
    auto hello = dbus_message_new_method_call(kBusName, kBusPath, kBusName, "Hello");
    if (!exchange(raw, hello, timeout, error)) {
        return nullptr;
    }
    return connection;
}

// Calls a method of the bus itself that returns an array of strings.
std::vector<std::string> nameList(DBusConnection* connection, const char* method,
                                  std::chrono::milliseconds timeout) {
    std::vector<std::string> names;
    auto reply =
        exchange(connection, dbus_message_new_method_call(kBusName, kBusPath, kBusName, method),
                 timeout, nullptr);
    DBusMessageIter iter, array;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter) ||
        dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return names;
    }
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&array, &name);
        names.emplace_back(name);
        dbus_message_iter_next(&array);
    }
    return names;
}

std::optional<pid_t> pidOf(DBusConnection* connection, const std::string& name,
                           std::chrono::milliseconds timeout) {
    auto call =
        dbus_message_new_method_call(kBusName, kBusPath, kBusName, "GetConnectionUnixProcessID");
    const char* text = name.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    auto reply = exchange(connection, call, timeout, nullptr);
    dbus_uint32_t pid = 0;
    if (!reply ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

std::optional<std::string> accessibilityBusAddress(const std::string& busAddress,
                                                   std::chrono::milliseconds timeout,
                                                   std::string* error) {
    auto connection = connect(busAddress, timeout, error);
    if (!connection) {
        return std::nullopt;
    }
    auto call =
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    auto reply = exchange(connection.get(), call, timeout, error);
    const char* address = nullptr;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address,
                                         DBUS_TYPE_INVALID)) {
        if (reply && error) {
            *error = "GetAddress gave no string";
        }
        return std::nullopt;
    }
    return std::string(address);
}

bool busAnswers(const std::string& address, std::chrono::milliseconds timeout, std::string* error) {
    return connect(address, timeout, error) != nullptr;
}

std::optional<pid_t> ownerPid(const std::string& busAddress, const std::string& name,
                              std::chrono::milliseconds timeout) {
    auto connection = connect(busAddress, timeout, nullptr);
    if (!connection) {
        return std::nullopt;
    }
    return pidOf(connection.get(), name, timeout);
}

std::vector<pid_t> activatedServices(const std::string& busAddress,
                                     std::chrono::milliseconds timeout) {
    std::vector<pid_t> pids;
    auto connection = connect(busAddress, timeout, nullptr);
    if (!connection) {
        return pids;
    }
    auto owned = nameList(connection.get(), "ListNames", timeout);
    for (const auto& name : nameList(connection.get(), "ListActivatableNames", timeout)) {
        if (name == kBusName || std::find(owned.begin(), owned.end(), name) == owned.end()) {
            continue;
        }
        auto pid = pidOf(connection.get(), name, timeout);
        if (pid && std::find(pids.begin(), pids.end(), *pid) == pids.end()) {
            pids.push_back(*pid);
        }
    }
    return pids;
}

}  // namespace orv::testing::detail
