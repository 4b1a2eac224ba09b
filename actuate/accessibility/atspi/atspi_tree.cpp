#include "actuate/accessibility/atspi/atspi_tree.h"

#include <algorithm>

namespace orv::actuate::atspi {

namespace {

constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";

Message propertyGet(const ObjectRef& object, const char* property) {
    Message m = methodCall(object.bus, object.path, PROPERTIES, "Get");
    const char* interface = ACCESSIBLE_INTERFACE;
    if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                       &property, DBUS_TYPE_INVALID)) {
        return nullptr;
    }
    return m;
}

std::string key(const ObjectRef& object) {
    return object.bus + '\n' + object.path;
}

std::string key(const ChildSlot& slot) {
    return key(*slot.parent) + '\n' + std::to_string(slot.index);
}

}  // namespace

ChildrenRead childrenRead(const NodeData& node) {
    if (!node.childCount.known()) {
        return ChildrenRead::kInOneReply;
    }
    if (node.childCount.value <= 0) {
        return ChildrenRead::kNone;
    }
    return node.childCount.value > MANY_CHILDREN ? ChildrenRead::kOneByOne
                                                 : ChildrenRead::kInOneReply;
}

Message childAtIndexMessage(const ChildSlot& slot) {
    Message m =
        methodCall(slot.parent->bus, slot.parent->path, ACCESSIBLE_INTERFACE, "GetChildAtIndex");
    dbus_int32_t index = slot.index;
    if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID)) {
        return nullptr;
    }
    return m;
}

Message childrenAfterMessage(const ObjectRef& parent, const std::optional<ObjectRef>& previous,
                             std::int32_t count) {
    Message m = methodCall(parent.bus, parent.path, "org.a11y.atspi.Collection",
                           previous ? "GetMatchesFrom" : "GetMatches");
    if (!m) {
        return nullptr;
    }
    // The rule (aiia{ss}iaiiasib): no states, attributes, roles or interfaces asked
    // for, each "all of" an empty set, which every object matches; not inverted.
    const dbus_int32_t allOf = 1;
    const dbus_bool_t no = FALSE;
    const dbus_uint32_t canonical = 1;
    const dbus_uint32_t siblingsAfter = 1;
    const dbus_int32_t most = count;
    const char* from = previous ? previous->path.c_str() : nullptr;
    DBusMessageIter iter, rule, empty;
    dbus_message_iter_init_append(m.get(), &iter);
    bool built = (!from || dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &from)) &&
                 dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &rule);
    for (const char* set : {"i", "{ss}", "i", "s"}) {
        built = built && dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, set, &empty) &&
                dbus_message_iter_close_container(&rule, &empty) &&
                dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &allOf);
    }
    built = built && dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &no) &&
            dbus_message_iter_close_container(&iter, &rule) &&
            dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &canonical) &&
            (!from || dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &siblingsAfter)) &&
            dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &most) &&
            dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &no);
    return built ? std::move(m) : nullptr;
}

bool isFetched(const NodeData& node, Request request) {
    switch (request) {
        case Request::kRole:
            return !node.role.unknown();
        case Request::kStates:
            return !node.states.unknown();
        case Request::kInterfaces:
            return !node.interfaces.unknown();
        case Request::kName:
            return !node.name.unknown();
        case Request::kDescription:
            return !node.description.unknown();
        case Request::kHelp:
            return !node.help.unknown();
        case Request::kAttributes:
            return !node.attributes.unknown();
        case Request::kChildren:
            return !node.children.unknown();
        case Request::kChildCount:
            return !node.childCount.unknown();
    }
    return false;
}

Message requestMessage(const ObjectRef& object, Request request) {
    auto accessible = [&](const char* method) {
        return methodCall(object.bus, object.path, ACCESSIBLE_INTERFACE, method);
    };
    switch (request) {
        case Request::kRole:
            return accessible("GetRole");
        case Request::kStates:
            return accessible("GetState");
        case Request::kInterfaces:
            return accessible("GetInterfaces");
        case Request::kName:
            return propertyGet(object, "Name");
        case Request::kDescription:
            return propertyGet(object, "Description");
        case Request::kHelp:
            return propertyGet(object, "HelpText");
        case Request::kAttributes:
            return accessible("GetAttributes");
        case Request::kChildren:
            return accessible("GetChildren");
        case Request::kChildCount:
            return propertyGet(object, "ChildCount");
    }
    return nullptr;
}

void applyReply(Request request, DBusMessage* reply, NodeData& node) {
    switch (request) {
        case Request::kRole:
            node.role.set(readRole(reply));
            return;
        case Request::kStates:
            node.states.set(readStates(reply));
            return;
        case Request::kInterfaces:
            node.interfaces.set(readInterfaces(reply));
            return;
        case Request::kName:
            node.name.set(readStringVariant(reply));
            return;
        case Request::kDescription:
            node.description.set(readStringVariant(reply));
            return;
        case Request::kHelp:
            node.help.set(readStringVariant(reply));
            return;
        case Request::kAttributes:
            node.attributes.set(readAttributes(reply));
            return;
        case Request::kChildren:
            node.children.set(readChildren(reply));
            return;
        case Request::kChildCount:
            node.childCount.set(readInt32Variant(reply));
            return;
    }
}

AtspiTree::AtspiTree(std::shared_ptr<DbusClient> bus, int timeoutMs, bool keepReads)
    : bus_(std::move(bus)), timeoutMs_(timeoutMs), keepReads_(keepReads) {}

DbusClient* AtspiTree::busFor(const ObjectRef& object) const {
    if (direct_ && object.bus == directBus_ && direct_->connected()) {
        return direct_.get();
    }
    return bus_.get();
}

void AtspiTree::setDirect(std::string busName, std::shared_ptr<DbusClient> direct) {
    directBus_ = std::move(busName);
    direct_ = std::move(direct);
}

std::size_t AtspiTree::timeOuts() const {
    return (bus_ ? bus_->timeOuts() : 0) + (direct_ ? direct_->timeOuts() : 0);
}

int AtspiTree::requestTimeoutMs() {
    if (ranOutOfTime_) {
        return 0;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        ranOutOfTime_ = true;
        return 0;
    }
    return static_cast<int>(std::min<std::int64_t>(timeoutMs_, left.count()));
}

void AtspiTree::runBatches() {
    std::size_t before = timeOuts();
    while ((bus_ && !bus_->idle()) || (direct_ && !direct_->idle())) {
        if (direct_) {
            direct_->runBatch();
        }
        if (bus_) {
            bus_->runBatch();
        }
    }
    if (timeOuts() != before) {
        ranOutOfTime_ = true;
    }
}

AxElementRef AtspiTree::element(const ObjectRef& object) {
    return std::make_shared<AtspiElement>(shared_from_this(), object);
}

NodeData& AtspiTree::data(const ObjectRef& object) {
    if (!keepReads_) {
        scratch_ = NodeData{};
        return scratch_;
    }
    return kept_[key(object)];
}

AxElementRef AtspiTree::element(ChildSlot slot) {
    return std::make_shared<AtspiElement>(shared_from_this(), std::move(slot));
}

void AtspiTree::keepChild(const ChildSlot& slot, std::optional<ObjectRef> child) {
    if (keepReads_) {
        keptChildren_[key(slot)] = std::move(child);
    }
}

const std::optional<ObjectRef>* AtspiTree::keptChild(const ChildSlot& slot) const {
    auto kept = keptChildren_.find(key(slot));
    return kept == keptChildren_.end() ? nullptr : &kept->second;
}

void AtspiTree::resolve(AtspiElement& element) {
    if (!element.slot) {
        return;
    }
    std::optional<ObjectRef> child;
    if (const std::optional<ObjectRef>* kept = keptChild(*element.slot)) {
        child = *kept;
    } else {
        child = readChild(call(childAtIndexMessage(*element.slot)).get());
        keepChild(*element.slot, child);
    }
    element.object = child.value_or(ObjectRef{});
    element.slot.reset();
}

std::optional<std::vector<AxElementRef>> AtspiTree::children(const ObjectRef& object,
                                                             NodeData& node) {
    if (isFetched(node, Request::kChildren)) {
        if (!node.children.known()) {
            return std::nullopt;
        }
        std::vector<AxElementRef> out;
        out.reserve(node.children.value.size());
        for (const ObjectRef& child : node.children.value) {
            out.push_back(element(child));
        }
        return out;
    }
    ensure(object, node, Request::kChildCount);
    switch (childrenRead(node)) {
        case ChildrenRead::kNone:
            node.children.set(std::vector<ObjectRef>{});
            return std::vector<AxElementRef>{};
        case ChildrenRead::kOneByOne: {
            auto parent = std::make_shared<const ObjectRef>(object);
            std::int32_t count = std::min(node.childCount.value, MAX_CHILDREN);
            std::vector<AxElementRef> out;
            out.reserve(static_cast<std::size_t>(count));
            for (std::int32_t i = 0; i < count; ++i) {
                out.push_back(element(ChildSlot{parent, i}));
            }
            return out;
        }
        case ChildrenRead::kInOneReply:
            break;
    }
    ensure(object, node, Request::kChildren);
    return children(object, node);
}

void AtspiTree::ensure(const ObjectRef& object, NodeData& node, Request request) {
    if (!isFetched(node, request)) {
        applyReply(request, call(object, request).get(), node);
    }
}

Message AtspiTree::call(const ObjectRef& object, Request request) {
    return call(requestMessage(object, request));
}

Message AtspiTree::call(Message message) {
    return send(std::move(message), true);
}

Message AtspiTree::callMayTimeOut(Message message) {
    return send(std::move(message), false);
}

Message AtspiTree::send(Message message, bool timeOutStops) {
    if (!message) {
        return nullptr;
    }
    const char* destination = dbus_message_get_destination(message.get());
    DbusClient* client = busFor(ObjectRef{destination ? destination : "", ""});
    int timeoutMs = requestTimeoutMs();
    if (!client || timeoutMs <= 0) {
        return nullptr;
    }
    std::size_t before = client->timeOuts();
    Message reply = client->call(std::move(message), timeoutMs);
    if (timeOutStops && client->timeOuts() != before) {
        ranOutOfTime_ = true;
    }
    if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
        return nullptr;
    }
    return reply;
}

}  // namespace orv::actuate::atspi
