// A private libdbus connection with bounded calls: blocking ones, and batches of
// asynchronous ones whose replies are handled as they arrive. Nothing here exits or
// aborts the process when the peer or the bus goes away; every failure is a value.
#pragma once

#include <dbus/dbus.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace orv::dbus {

struct MessageDeleter {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

// A method call message, or null when it cannot be made (invalid names).
Message methodCall(const std::string& destination, const std::string& path, const char* interface,
                   const char* method);

// Calls sent by every connection of this process so far (for measurements).
std::size_t dbusCallsSent();

class DbusClient;

// A connection, or why there is none (a refused address says what was refused).
struct Connection {
    std::unique_ptr<DbusClient> client;
    std::string error;
};

class DbusClient {
  public:
    // Connects to the bus at `address` and registers with it, giving up after
    // `timeoutMs` for each step. Only the unix-socket entries of the address are opened
    // (checkBusAddress): addresses come from outside this process; and a socket is kept
    // only when the kernel says its listener runs as this user or as root.
    static Connection connect(const std::string& address, int timeoutMs);
    // Connects straight to a peer (no bus in between, so no registration); the same
    // entries only, and a socket that does not take the connection within `timeoutMs`
    // counts as one that refuses it (openPrivateWithin).
    static Connection connectPeer(const std::string& address, int timeoutMs);
    ~DbusClient();

    bool connected() const;

    // Sends `call` and waits at most `timeoutMs` for its reply. Nothing on an error
    // reply, a time-out or a lost connection.
    Message call(Message call, int timeoutMs);

    // Sends `call` marked as wanting no reply, without waiting; false when it could not
    // be queued. Calls go out in order, so a later call's reply shows it was handled.
    bool sendWithoutReply(Message call);

    // A reply, or null for an error reply, a time-out or a lost connection.
    using ReplyHandler = std::function<void(DBusMessage* reply)>;

    // Queues `call` in the current batch; `onReply` runs from inside runBatch() once
    // its reply is in or its time-out has passed. It may queue further calls.
    void send(Message call, int timeoutMs, ReplyHandler onReply);

    // Handles replies as they arrive until every queued call is answered or timed out.
    void runBatch();

    bool idle() const { return outstanding_.empty(); }

    // The next incoming message that is not a reply (a signal this connection asked for
    // with a match rule), or null when none came within `timeoutMs` or the connection
    // is lost; a time-out of 0 takes what has already arrived. Not for a connection with
    // a batch outstanding: its replies would be taken here.
    Message nextSignal(int timeoutMs);

    // The same for method calls to this connection's objects as well as signals, for a
    // connection that serves calls (it answers them with `post`).
    Message nextIncoming(int timeoutMs);

    // Queues `message` (a reply, a signal) and writes it out, waiting at most
    // `timeoutMs` for the socket; false on a lost connection or when it could not be
    // queued.
    bool post(Message message, int timeoutMs);

    // The connection's socket, for a caller that polls it beside other descriptors;
    // -1 when there is none.
    int socketDescriptor() const;

    // This connection's unique name on its bus; empty before Hello was answered.
    const std::string& uniqueName() const { return uniqueName_; }

    // Calls of this connection that went unanswered for their time-out, so far.
    std::size_t timeOuts() const { return timeOuts_; }

    // The process that listens on the socket, as the kernel recorded it when it called
    // listen() (SO_PEERCRED).
    pid_t peerProcess() const { return peerProcess_; }

  private:
    DbusClient(DBusConnection* connection, pid_t peerProcess)
        : connection_(connection), peerProcess_(peerProcess) {}
    static void onPendingNotify(DBusPendingCall* pending, void* data);
    void finish(DBusPendingCall* pending, DBusMessage* reply);
    Message nextOf(int timeoutMs, bool withCalls);

    struct Outstanding {
        std::chrono::steady_clock::time_point deadline;
        ReplyHandler onReply;
    };
    DBusConnection* connection_;
    std::unordered_map<DBusPendingCall*, Outstanding> outstanding_;
    std::size_t timeOuts_ = 0;
    std::string uniqueName_;
    pid_t peerProcess_ = 0;
};

}  // namespace orv::dbus
