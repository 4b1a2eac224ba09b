// The accessible tree of one application as this process sees it during one command:
// the connection to the accessibility bus, the time-out of every request, and, when
// reads are kept, what has been fetched so far. Elements hold the tree they belong to,
// so the tree and what it holds go away with the last element of the command.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "actuate/accessibility/accessibility_service.h"
#include "actuate/accessibility/atspi/atspi_node.h"
#include "actuate/accessibility/atspi/dbus_client.h"

namespace orv::actuate::atspi {

// The requests that fill the fields of a NodeData. Properties are read one by one:
// Properties.GetAll of the Accessible interface crashes Qt 5 applications.
enum class Request {
    kRole,
    kStates,
    kInterfaces,
    kName,
    kDescription,
    kHelp,
    kAttributes,
    kChildren,
};

Message requestMessage(const ObjectRef& object, Request request);
// Whether the request's fields have been asked for already (known or failed).
bool isFetched(const NodeData& node, Request request);
// Stores what `reply` (null for a failed request) says into the request's fields.
void applyReply(Request request, DBusMessage* reply, NodeData& node);

class AtspiTree : public std::enable_shared_from_this<AtspiTree> {
  public:
    // `bus` may be null: then every request fails. With `keepReads` a field once
    // fetched is kept for the rest of the command, and prefetching can fill it ahead.
    AtspiTree(std::shared_ptr<DbusClient> bus, int timeoutMs, bool keepReads);

    DbusClient* bus() const { return bus_.get(); }
    // The connection that reaches `object`: straight to the application when it offers
    // one (as the platform library does; it saves the bus daemon's hop), else the bus.
    DbusClient* busFor(const ObjectRef& object) const;
    void setDirect(std::string busName, std::unique_ptr<DbusClient> direct);
    // Handles replies on every connection until no call is out.
    void runBatches();
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    bool keepsReads() const { return keepReads_; }

    // The time this command may spend asking. Requests wait at most the messaging
    // time-out and never past the deadline; once one has gone unanswered, or the
    // deadline has passed, no more are sent: a hung application would cost the
    // time-out once per request, and what was read before stays a prefix of the walk.
    void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    // The time-out for the next request; 0 once requests have stopped.
    int requestTimeoutMs();
    // Whether requests have stopped for want of time.
    bool ranOutOfTime() const { return ranOutOfTime_; }
    // Notes a request of this command that went unanswered in time.
    void noteTimeOut() { ranOutOfTime_ = true; }

    AxElementRef element(const ObjectRef& object);

    // The object's data with the requested field fetched when it is not known yet.
    // Without kept reads the data is fresh for every call.
    NodeData& data(const ObjectRef& object);
    void ensure(const ObjectRef& object, NodeData& node, Request request);

    // Sends one request and waits for its reply (null on failure, and without sending
    // once requests have stopped).
    Message call(const ObjectRef& object, Request request);
    Message call(Message message);
    // The same for a request that may take longer than the others without the
    // application being hung (a whole tree in one reply): its time-out does not stop
    // the requests that follow.
    Message callMayTimeOut(Message message);

  private:
    std::shared_ptr<DbusClient> bus_;
    std::string directBus_;
    std::unique_ptr<DbusClient> direct_;
    std::size_t timeOuts() const;
    Message send(Message message, bool timeOutStops);

    int timeoutMs_;
    bool keepReads_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool ranOutOfTime_ = false;
    std::unordered_map<std::string, NodeData> kept_;
    NodeData scratch_;
};

class AtspiElement : public AxElement {
  public:
    AtspiElement(std::shared_ptr<AtspiTree> tree, ObjectRef object)
        : tree(std::move(tree)), object(std::move(object)) {}

    std::shared_ptr<AtspiTree> tree;
    ObjectRef object;
};

}  // namespace orv::actuate::atspi
