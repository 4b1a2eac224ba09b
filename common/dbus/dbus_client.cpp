#include "common/dbus/dbus_client.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <vector>

#include "common/dbus/bounded_open.h"
#include "common/dbus/bus_address.h"
#include "common/unix_socket.h"

namespace orv::dbus {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::size_t> callsSent = 0;  // a connection may serve two threads

int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

bool isErrorOrNull(DBusMessage* reply) {
    return !reply || dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR;
}

// The error libdbus makes up for a call whose time-out passed (the peer could send the
// same name; then it says itself that it did not answer).
bool isNoReply(const char* errorName) {
    return errorName && (std::string_view(errorName) == DBUS_ERROR_NO_REPLY ||
                         std::string_view(errorName) == DBUS_ERROR_TIMEOUT);
}

}  // namespace

std::size_t dbusCallsSent() {
    return callsSent;
}

Message methodCall(const std::string& destination, const std::string& path, const char* interface,
                   const char* method) {
    if (!dbus_validate_bus_name(destination.c_str(), nullptr) ||
        !dbus_validate_path(path.c_str(), nullptr)) {
        return nullptr;
    }
    return Message(
        dbus_message_new_method_call(destination.c_str(), path.c_str(), interface, method));
}

Connection DbusClient::connectPeer(const std::string& address, int timeoutMs) {
    BusAddressCheck checked = checkBusAddress(address);
    if (!checked.address) {
        return {nullptr, checked.refusal};
    }
    DBusConnection* connection = openPrivateWithin(*checked.address, timeoutMs);
    if (!connection) {
        return {nullptr, "the bus does not accept connections"};
    }
    // D-Bus authenticates the client to the server, never the server to the client:
    // whoever listens on the socket is the kernel's word (SO_PEERCRED), and only this
    // user and root are spoken to. An abstract socket name is anyone's to bind.
    int fd = -1;
    const auto peer =
        dbus_connection_get_socket(connection, &fd) ? peerCredentials(fd) : std::nullopt;
    if (!peer || (peer->uid != getuid() && peer->uid != 0)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return {nullptr, "the bus is not listened on by this user"};
    }
    // A lost bus must not end the process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // libdbus waits for the authentication without a limit (the call's time-out counts
    // only once it is done): a listener that accepts and never answers would hold the
    // first call forever. The exchange is driven here, bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!dbus_connection_get_is_authenticated(connection)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !dbus_connection_get_is_connected(connection) ||
            !dbus_connection_read_write(connection, int(left.count()))) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            return {nullptr, "the bus did not answer"};
        }
    }
    return {std::unique_ptr<DbusClient>(new DbusClient(connection, peer->pid)), {}};
}

Connection DbusClient::connect(const std::string& address, int timeoutMs) {
    Connection connection = connectPeer(address, timeoutMs);
    if (!connection.client) {
        return connection;
    }
    Message hello = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    Message reply = connection.client->call(std::move(hello), timeoutMs);
    const char* name = nullptr;
    if (!reply ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        return {nullptr, "the bus did not answer"};
    }
    connection.client->uniqueName_ = name;
    return connection;
}

DbusClient::~DbusClient() {
    for (auto& [pending, _] : outstanding_) {
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

bool DbusClient::connected() const {
    return dbus_connection_get_is_connected(connection_);
}

Message DbusClient::call(Message call, int timeoutMs) {
    if (!call || !connected()) {
        return nullptr;
    }
    ++callsSent;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection_, call.get(), timeoutMs, &error);
    if (!reply && isNoReply(error.name)) {
        ++timeOuts_;
    }
    dbus_error_free(&error);
    return Message(reply);
}

bool DbusClient::sendWithoutReply(Message call) {
    if (!call || !connected()) {
        return false;
    }
    dbus_message_set_no_reply(call.get(), TRUE);
    if (!dbus_connection_send(connection_, call.get(), nullptr)) {
        return false;
    }
    ++callsSent;
    // Writes what the socket takes now without waiting; the rest goes with the next
    // call or read.
    dbus_connection_read_write(connection_, 0);
    return true;
}

void DbusClient::send(Message call, int timeoutMs, ReplyHandler onReply) {
    DBusPendingCall* pending = nullptr;
    if (!call || !connected() ||
        !dbus_connection_send_with_reply(connection_, call.get(), &pending, timeoutMs) ||
        !pending) {
        onReply(nullptr);
        return;
    }
    ++callsSent;
    outstanding_.emplace(pending, Outstanding{Clock::now() + std::chrono::milliseconds(timeoutMs),
                                              std::move(onReply)});
    dbus_pending_call_set_notify(pending, &DbusClient::onPendingNotify, this, nullptr);
}

void DbusClient::onPendingNotify(DBusPendingCall* pending, void* data) {
    auto* self = static_cast<DbusClient*>(data);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    self->finish(pending, reply);
    if (reply) {
        dbus_message_unref(reply);
    }
}

void DbusClient::finish(DBusPendingCall* pending, DBusMessage* reply) {
    auto it = outstanding_.find(pending);
    if (it == outstanding_.end()) {
        return;
    }
    ReplyHandler handler = std::move(it->second.onReply);
    outstanding_.erase(it);
    if (!reply || (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR &&
                   isNoReply(dbus_message_get_error_name(reply)))) {
        // No reply at all: its time-out passed (a lost connection is cancelled below
        // without counting).
        if (connected()) {
            ++timeOuts_;
        }
    }
    dbus_pending_call_unref(pending);
    handler(isErrorOrNull(reply) ? nullptr : reply);
}

Message DbusClient::nextSignal(int timeoutMs) {
    return nextOf(timeoutMs, false);
}

Message DbusClient::nextIncoming(int timeoutMs) {
    return nextOf(timeoutMs, true);
}

Message DbusClient::nextOf(int timeoutMs, bool withCalls) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    bool readOnce = false;
    while (connected()) {
        // Replies of blocking calls are taken by those calls; whatever else came in while
        // they waited is queued here, in order.
        if (DBusMessage* message = dbus_connection_pop_message(connection_)) {
            const int type = dbus_message_get_type(message);
            if (type == DBUS_MESSAGE_TYPE_SIGNAL ||
                (withCalls && type == DBUS_MESSAGE_TYPE_METHOD_CALL)) {
                return Message(message);
            }
            dbus_message_unref(message);
            continue;
        }
        const int left = millisecondsUntil(deadline);
        if ((left <= 0 && readOnce) || !dbus_connection_read_write(connection_, left)) {
            break;
        }
        readOnce = true;
    }
    return nullptr;
}

bool DbusClient::post(Message message, int timeoutMs) {
    if (!message || !connected() || !dbus_connection_send(connection_, message.get(), nullptr)) {
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    while (dbus_connection_has_messages_to_send(connection_) && connected()) {
        const int left = millisecondsUntil(deadline);
        if (left <= 0 || !dbus_connection_read_write(connection_, left)) {
            break;
        }
    }
    return connected();
}

int DbusClient::socketDescriptor() const {
    int fd = -1;
    return dbus_connection_get_unix_fd(connection_, &fd) ? fd : -1;
}

void DbusClient::runBatch() {
    while (!outstanding_.empty()) {
        if (!connected()) {
            std::vector<DBusPendingCall*> lost;
            for (auto& [pending, _] : outstanding_) {
                lost.push_back(pending);
            }
            for (DBusPendingCall* pending : lost) {
                dbus_pending_call_cancel(pending);
                finish(pending, nullptr);
            }
            continue;
        }
        auto earliest = std::min_element(
            outstanding_.begin(), outstanding_.end(),
            [](const auto& a, const auto& b) { return a.second.deadline < b.second.deadline; });
        if (Clock::now() >= earliest->second.deadline) {
            DBusPendingCall* pending = earliest->first;
            dbus_pending_call_cancel(pending);
            finish(pending, nullptr);
            continue;
        }
        // Writes what is queued, reads what has arrived, then completes the calls whose
        // replies are in; their handlers run from dispatch.
        dbus_connection_read_write(connection_, millisecondsUntil(earliest->second.deadline));
        while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
        }
    }
}

}  // namespace orv::dbus
