// The accessible tree of one application as this process sees it during one command:
// the connection to the accessibility bus, the time-out of every request, and, when
// reads are kept, what has been fetched so far. Elements hold the tree they belong to,
// so the tree and what it holds go away with the last element of the command.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "actuate/accessibility/accessibility_service.h"
#include "actuate/accessibility/atspi/atspi_node.h"
#include "common/dbus/dbus_client.h"

namespace orv::actuate::atspi {

// The bounded D-Bus connection the whole back end speaks through (common/dbus/).
using dbus::Connection;
using dbus::dbusCallsSent;
using dbus::DbusClient;
using dbus::Message;
using dbus::methodCall;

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
    kChildCount,
};

// An object's children come in one reply up to this many. Past it they are read one at a
// time, as far as the snapshot gets: GTK takes time that grows with the square of the
// count to make either the one reply or the bulk read of the tree (10,000 children: over
// 6 s), and no request may wait that long.
inline constexpr std::int32_t MANY_CHILDREN = 500;
// Children of one object past this many are never read.
inline constexpr std::int32_t MAX_CHILDREN = 100000;

enum class ChildrenRead { kNone, kInOneReply, kOneByOne };
// How the children of `node` are read, from its ChildCount; in one reply when the count
// is not known.
ChildrenRead childrenRead(const NodeData& node);

// The place of one child of an object whose children are read one at a time.
struct ChildSlot {
    std::shared_ptr<const ObjectRef> parent;
    std::int32_t index = 0;
};

Message requestMessage(const ObjectRef& object, Request request);
Message childAtIndexMessage(const ChildSlot& slot);
// At most `count` children of `parent` in one reply, their order kept, without their
// descendants (Collection.GetMatches with a rule every object matches): the first ones,
// else those after `previous`, one of its children (GetMatchesFrom). Toolkits whose
// every child lookup walks the whole child list (GTK 3, Qt 5) then walk it once per
// child still, but answer one request instead of one per child.
Message childrenAfterMessage(const ObjectRef& parent, const std::optional<ObjectRef>& previous,
                             std::int32_t count);
// Whether the request's fields have been asked for already (known or failed).
bool isFetched(const NodeData& node, Request request);
// Stores what `reply` (null for a failed request) says into the request's fields.
void applyReply(Request request, DBusMessage* reply, NodeData& node);

class AtspiElement;

class AtspiTree : public std::enable_shared_from_this<AtspiTree> {
  public:
    // `bus` may be null: then every request fails. With `keepReads` a field once
    // fetched is kept for the rest of the command, and prefetching can fill it ahead.
    AtspiTree(std::shared_ptr<DbusClient> bus, int timeoutMs, bool keepReads);

    DbusClient* bus() const { return bus_.get(); }
    // The connection that reaches `object`: straight to the application when it offers
    // one (as the platform library does; it saves the bus daemon's hop), else the bus.
    DbusClient* busFor(const ObjectRef& object) const;
    void setDirect(std::string busName, std::shared_ptr<DbusClient> direct);
    // The connection straight to the application, if any, and its bus name.
    const std::shared_ptr<DbusClient>& direct() const { return direct_; }
    const std::string& directBus() const { return directBus_; }
    // Whether the application has failed to give many children in one reply
    // (childrenAfterMessage): it is not asked again during this command.
    bool givesManyChildrenInOneReply() const { return manyChildrenInOneReply_; }
    void noteNoManyChildrenInOneReply() { manyChildrenInOneReply_ = false; }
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
    // Whether the application of this tree is off the bus because it started before
    // this process turned the toolkits' accessibility on.
    bool startedBeforeAccessibility() const { return startedBeforeAccessibility_; }
    void noteStartedBeforeAccessibility() { startedBeforeAccessibility_ = true; }

    AxElementRef element(const ObjectRef& object);
    // An element for the child in `slot`, found out on its first use (resolve).
    AxElementRef element(ChildSlot slot);
    // Gives a slot's element its object: kept from the prefetch, else asked for. An
    // element whose child cannot be read has no object, and its reads fail.
    void resolve(AtspiElement& element);
    // Keeps what a read of `slot` gave (with kept reads); nothing for a failed read.
    void keepChild(const ChildSlot& slot, std::optional<ObjectRef> child);
    // What a kept read of `slot` gave (the child, or nothing for a failed read); null
    // when `slot` has not been read.
    const std::optional<ObjectRef>* keptChild(const ChildSlot& slot) const;

    // The elements of the children of `object` (whose data is `node`): in one reply, or
    // slot by slot for an object with many children (childrenRead). Nothing when they
    // cannot be read.
    std::optional<std::vector<AxElementRef>> children(const ObjectRef& object, NodeData& node);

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
    std::shared_ptr<DbusClient> direct_;
    std::size_t timeOuts() const;
    Message send(Message message, bool timeOutStops);

    int timeoutMs_;
    bool keepReads_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool ranOutOfTime_ = false;
    bool startedBeforeAccessibility_ = false;
    bool manyChildrenInOneReply_ = true;
    std::unordered_map<std::string, NodeData> kept_;
    std::unordered_map<std::string, std::optional<ObjectRef>> keptChildren_;
    NodeData scratch_;
};

class AtspiElement : public AxElement {
  public:
    AtspiElement(std::shared_ptr<AtspiTree> tree, ObjectRef object)
        : tree(std::move(tree)), object(std::move(object)) {}
    AtspiElement(std::shared_ptr<AtspiTree> tree, ChildSlot slot)
        : tree(std::move(tree)), slot(std::move(slot)) {}

    std::shared_ptr<AtspiTree> tree;
    ObjectRef object;
    std::optional<ChildSlot> slot;  // until resolved: the object is not known yet
};

}  // namespace orv::actuate::atspi
