#include "actuate/accessibility/atspi/atspi_accessibility.h"

#include <atspi/atspi-constants.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "actuate/accessibility/atspi/atspi_prefetch.h"
#include "actuate/accessibility/atspi/atspi_roles.h"
#include "actuate/accessibility/atspi/atspi_tree.h"
#include "actuate/accessibility/atspi/atspi_values.h"
#include "actuate/accessibility/atspi/toolkit_switch.h"
#include "actuate/accessibility/atspi/window_contents.h"
#include "actuate/accessibility/atspi/x11_bus_property.h"
#include "actuate/accessibility/ax_config.h"
#include "common/dbus/bus_address.h"
#include "common/dbus/dbus_client.h"
#include "common/process_table.h"

namespace orv::actuate::atspi {

using dbus::BUS_ADDRESS_REFUSED;

namespace {

constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";
const int kDefaultTimeoutMs = static_cast<int>(AX_TIMEOUT_SECONDS * 1000);

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

// The session bus as its client libraries find it: the variable, else the bus socket
// in the runtime folder. Never an auto-launched bus.
std::optional<std::string> sessionBusAddress() {
    if (auto address = environment("DBUS_SESSION_BUS_ADDRESS")) {
        return address;
    }
    if (auto runtime = environment("XDG_RUNTIME_DIR")) {
        std::string socket = *runtime + "/bus";
        struct stat st {};
        // The folder's name is escaped: a ',' or ';' in it would otherwise add keys or
        // entries of its own to the address.
        char* value = dbus_address_escape_value(socket.c_str());
        std::optional<std::string> address;
        if (value && stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            address = std::string("unix:path=") + value;
        }
        dbus_free(value);
        return address;
    }
    return std::nullopt;
}

// The element with its object known: a child read one at a time is found out on first use.
AtspiElement* atspiElement(const AxElementRef& element) {
    auto* e = dynamic_cast<AtspiElement*>(element.get());
    if (e) {
        e->tree->resolve(*e);
    }
    return e;
}

AxAttributeRead success(AxValue value) {
    return {AX_SUCCESS, std::move(value)};
}
AxAttributeRead failure() {
    return {AX_FAILURE, {}};
}

AxAttributeRead stringField(const Field<std::string>& field) {
    return field.known() ? success(field.value) : failure();
}

std::vector<AxElementRef> elements(AtspiTree& tree, const std::vector<ObjectRef>& objects) {
    std::vector<AxElementRef> out;
    out.reserve(objects.size());
    for (const ObjectRef& object : objects) {
        out.push_back(tree.element(object));
    }
    return out;
}

AxResultCode acceptedWhenTrue(const Message& reply) {
    std::optional<bool> accepted = readBoolean(reply.get());
    return accepted && *accepted ? AX_SUCCESS : AX_FAILURE;
}

// Requests to the application go straight to it when it listens on a socket of its own.
// A connection made for an earlier command is used again while it stays connected: the
// bus never gives an application's bus name to another connection, and the application
// sends nothing on it but replies (its events go to the bus).
void connectDirectly(AtspiTree& tree, const ObjectRef& application, std::int32_t pid,
                     KeptConnection& kept) {
    if (kept.client && kept.busName == application.bus && kept.client->connected() &&
        kept.client->peerProcess() == pid) {
        tree.setDirect(application.bus, kept.client);
        return;
    }
    kept = {};
    Message reply = tree.call(methodCall(application.bus, application.path,
                                         "org.a11y.atspi.Application", "GetApplicationBusAddress"));
    const char* address = nullptr;
    if (!reply ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address,
                               DBUS_TYPE_INVALID) ||
        !address || !*address) {
        return;
    }
    // The address is the application's word: connectPeer opens only its unix-socket
    // entries, and waits for the socket at most one request's time; and the socket must
    // be the application's own (its listener the process the bus daemon says the
    // application's connection is), or one application could have another one's tree
    // read and operated as its own. Refused or unreachable, requests take the bus route.
    std::unique_ptr<DbusClient> direct =
        DbusClient::connectPeer(address, tree.requestTimeoutMs()).client;
    if (!direct || direct->peerProcess() != pid) {
        return;
    }
    // Used only once it has answered: a connection refused during its handshake would
    // otherwise turn the walk's first reads into failures.
    Message ping = direct->call(
        methodCall(application.bus, application.path, "org.freedesktop.DBus.Peer", "Ping"),
        tree.requestTimeoutMs());
    if (ping && dbus_message_get_type(ping.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        kept = {application.bus, std::move(direct)};
        tree.setDirect(application.bus, kept.client);
    } else if (direct->timeOuts() > 0) {
        tree.noteTimeOut();
    }
}

// The reply's text for a bus whose address was refused; empty for any other failure,
// which keeps the permission text (the bus is simply not reachable).
std::string refusalText(const char* which, const std::string& error) {
    if (error.rfind(BUS_ADDRESS_REFUSED, 0) != 0) {
        return {};
    }
    return std::string("the ") + which + " bus cannot be used: " + error;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(AtspiOptions options) : options_(options) {}
AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() {
    // The accessibility bus is asked for on the session bus first: a bus that cannot
    // be reached must give a plain "no", never a library that gives up on the process.
    // Both buses' addresses come from outside (the environment, the bus launcher's
    // answer); DbusClient opens only their unix-socket entries and says why it refused.
    refusal_.clear();
    std::optional<std::string> address = environment("AT_SPI_BUS_ADDRESS");
    if (!address) {
        std::optional<std::string> session = sessionBusAddress();
        if (!session) {
            return false;
        }
        if (!sessionBus_ || !sessionBus_->connected() || sessionAddress_ != *session) {
            Connection connection = DbusClient::connect(*session, kDefaultTimeoutMs);
            sessionBus_ = std::move(connection.client);
            sessionAddress_ = *session;
            refusal_ = refusalText("session", connection.error);
        }
        if (!sessionBus_) {
            return false;
        }
        Message reply = sessionBus_->call(
            methodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
            kDefaultTimeoutMs);
        const char* text = nullptr;
        if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
            !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text,
                                   DBUS_TYPE_INVALID) ||
            !text || !*text) {
            return false;
        }
        address = std::string(text);
        // Once per accessibility bus: a new bus comes with a new launcher, whose switch
        // starts off. Each of the two is what some toolkit reads when it starts: the
        // switch (Chromium, Qt 5), the root window's name of the bus (Qt 5 on X11).
        if (switchCheckedFor_ != *address) {
            switchCheckedFor_ = *address;
            turnedOnAtMs_.reset();
            bool turnedOn = turnOnToolkitAccessibility(*sessionBus_, kDefaultTimeoutMs) ==
                            ToolkitSwitch::kTurnedOn;
            // Only what this process would open itself is published: the address's
            // local socket entries.
            std::optional<std::string> local = dbus::checkBusAddress(*address).address;
            if (local && publishBusOnRootWindow(*local) == RootBusProperty::kPublished) {
                turnedOn = true;
            }
            if (turnedOn) {
                turnedOnAtMs_ = msSinceBoot();
            }
        }
    }
    if (!accessibilityBus_ || !accessibilityBus_->connected() ||
        accessibilityAddress_ != *address) {
        Connection connection = DbusClient::connect(*address, kDefaultTimeoutMs);
        accessibilityBus_ = std::move(connection.client);
        accessibilityAddress_ = *address;
        refusal_ = refusalText("accessibility", connection.error);
    }
    return accessibilityBus_ != nullptr;
}

std::optional<std::string> AtspiAccessibility::untrustedReason() {
    if (refusal_.empty()) {
        return std::nullopt;
    }
    return refusal_;
}

std::shared_ptr<AtspiTree> AtspiAccessibility::newCommandTree() const {
    auto tree =
        std::make_shared<AtspiTree>(accessibilityBus_, kDefaultTimeoutMs, options_.prefetch);
    tree->setDeadline(std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(static_cast<int>(AX_SNAPSHOT_SECONDS * 1000)));
    return tree;
}

std::vector<AtspiAccessibility::Registered> AtspiAccessibility::readRegistered(AtspiTree& tree) {
    ObjectRef registry{REGISTRY, ROOT_PATH};
    NodeData& desktop = tree.data(registry);
    tree.ensure(registry, desktop, Request::kChildren);
    if (!desktop.children.known() || !tree.bus()) {
        return {};
    }
    // The pid of each application's connection is the bus daemon's word, which it has
    // from the kernel (SO_PEERCRED); what an application says about itself is not used.
    std::vector<ObjectRef> applications = desktop.children.value;
    std::vector<std::optional<std::int32_t>> pids(applications.size());
    for (std::size_t i = 0; i < applications.size(); ++i) {
        Message ask = methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                 "GetConnectionUnixProcessID");
        const char* name = applications[i].bus.c_str();
        if (ask &&
            !dbus_message_append_args(ask.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            ask = nullptr;
        }
        int timeoutMs = tree.requestTimeoutMs();
        if (timeoutMs <= 0) {
            break;
        }
        tree.bus()->send(std::move(ask), timeoutMs,
                         [&pids, i](DBusMessage* reply) { pids[i] = readProcessId(reply); });
    }
    tree.runBatches();
    std::vector<Registered> registered;
    for (std::size_t i = 0; i < applications.size(); ++i) {
        if (pids[i]) {
            registered.push_back({applications[i], ancestryOf(*pids[i])});
        }
    }
    return registered;
}

std::vector<std::int32_t> AtspiAccessibility::runningApplications(const std::string& bundleId) {
    // The applications on the accessibility bus are few, and each one's process and its
    // ancestors are a handful of files to read; the machine's whole process table is
    // read only when none of them is the application, to tell one that is not running
    // from one that exposes nothing.
    commandTree_ = newCommandTree();
    registered_ = readRegistered(*commandTree_);
    std::vector<std::int32_t> found;
    for (const Registered& application : registered_) {
        for (const Application& above : applicationsIn(application.ancestry)) {
            if (above.applicationId == bundleId) {
                found.push_back(above.processID);
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (!found.empty()) {
        return found;
    }
    return applicationProcessIds(bundleId, listProcesses());
}

AxElementRef AtspiAccessibility::createApplication(std::int32_t pid) {
    std::shared_ptr<AtspiTree> tree = commandTree_ ? std::move(commandTree_) : newCommandTree();
    commandTree_.reset();
    std::vector<Registered> registered = std::move(registered_);
    registered_.clear();
    if (registered.empty()) {
        registered = readRegistered(*tree);
    }
    for (const Registered& application : registered) {
        bool descends = std::any_of(application.ancestry.begin(), application.ancestry.end(),
                                    [pid](const ProcessInfo& p) { return p.pid == pid; });
        if (descends) {
            connectDirectly(*tree, application.object, application.ancestry.front().pid, direct_);
            bringOutWindowContents(*tree, application.object);
            return tree->element(application.object);
        }
    }
    // Not on the bus. Started before the switch, it never will be (the clock tick of
    // both times is the kernel's: the same tick counts as before).
    std::optional<std::int64_t> started = processStartMs(pid);
    if (turnedOnAtMs_ && started && *started <= *turnedOnAtMs_) {
        tree->noteStartedBeforeAccessibility();
    }
    return tree->element(ObjectRef{});
}

bool AtspiAccessibility::ranOutOfTime(const AxElementRef& application) {
    AtspiElement* e = atspiElement(application);
    return e && e->tree->ranOutOfTime();
}

bool AtspiAccessibility::startedBeforeAccessibility(const AxElementRef& application) {
    AtspiElement* e = atspiElement(application);
    return e && e->tree->startedBeforeAccessibility();
}

void AtspiAccessibility::setMessagingTimeout(const AxElementRef& application, float seconds) {
    if (AtspiElement* e = atspiElement(application)) {
        e->tree->setTimeoutMs(static_cast<int>(std::lround(seconds * 1000.0f)));
    }
}

AxAttributeRead AtspiAccessibility::copyAttributeValue(const AxElementRef& element,
                                                       std::string_view attribute) {
    AtspiElement* e = atspiElement(element);
    if (!e || e->object.bus.empty()) {
        return failure();
    }
    AtspiTree& tree = *e->tree;
    const ObjectRef& object = e->object;
    NodeData& node = tree.data(object);
    // A hidden object and what it holds are not among the children the user has in
    // front of them: it reads as an object without role or children, which the walk
    // neither lists nor enters (Qt keeps whole hidden panels in its tree).
    if (attribute == "AXRole" || attribute == "AXChildren") {
        tree.ensure(object, node, Request::kStates);
        if (!isThereForTheUser(node)) {
            return failure();
        }
    }
    if (attribute == "AXRole") {
        tree.ensure(object, node, Request::kRole);
        if (!node.role.known()) {
            return failure();
        }
        RoleNeeds needs = roleNeeds(node.role.value);
        if (needs.states) {
            tree.ensure(object, node, Request::kStates);
        }
        if (needs.attributes) {
            tree.ensure(object, node, Request::kAttributes);
        }
        return success(axRoleName(node));
    }
    if (attribute == "AXTitle") {
        tree.ensure(object, node, Request::kName);
        return stringField(node.name);
    }
    if (attribute == "AXDescription") {
        tree.ensure(object, node, Request::kDescription);
        return stringField(node.description);
    }
    if (attribute == "AXHelp") {
        tree.ensure(object, node, Request::kHelp);
        return stringField(node.help);
    }
    if (attribute == "AXPlaceholderValue") {
        tree.ensure(object, node, Request::kAttributes);
        if (!node.attributes.known()) {
            return failure();
        }
        auto it = node.attributes.value.find("placeholder-text");
        return it == node.attributes.value.end() ? success({}) : success(it->second);
    }
    if (attribute == "AXEnabled") {
        tree.ensure(object, node, Request::kStates);
        return node.states.known() ? success(hasState(node, ATSPI_STATE_SENSITIVE)) : failure();
    }
    if (attribute == "AXChildren") {
        std::optional<std::vector<AxElementRef>> children = tree.children(object, node);
        return children ? success(std::move(*children)) : failure();
    }
    if (attribute == "AXWindows") {
        tree.ensure(object, node, Request::kChildren);
        return node.children.known() ? success(elements(tree, node.children.value)) : failure();
    }
    if (attribute == "AXFocusedWindow") {
        tree.ensure(object, node, Request::kChildren);
        if (!node.children.known()) {
            return failure();
        }
        std::vector<ObjectRef> windows = node.children.value;
        for (const ObjectRef& window : windows) {
            NodeData& data = tree.data(window);
            tree.ensure(window, data, Request::kStates);
            if (hasState(data, ATSPI_STATE_ACTIVE)) {
                return success(tree.element(window));
            }
        }
        return failure();
    }
    return failure();
}

AxResultCode AtspiAccessibility::setAttributeValue(const AxElementRef& element,
                                                   std::string_view attribute,
                                                   const AxValue& value) {
    AtspiElement* e = atspiElement(element);
    if (!e || e->object.bus.empty()) {
        return AX_FAILURE;
    }
    AtspiTree& tree = *e->tree;
    const ObjectRef& object = e->object;
    NodeData& node = tree.data(object);
    tree.ensure(object, node, Request::kInterfaces);
    std::uint32_t interfaces = node.interfaces.known() ? node.interfaces.value : 0;

    if (attribute == "AXFocused") {
        const bool* focus = std::get_if<bool>(&value);
        if (!focus || !*focus || !(interfaces & kComponent)) {
            return AX_NOT_SUPPORTED;
        }
        return acceptedWhenTrue(tree.call(
            methodCall(object.bus, object.path, "org.a11y.atspi.Component", "GrabFocus")));
    }
    if (attribute == "AXValue") {
        const std::string* text = std::get_if<std::string>(&value);
        if (!text) {
            return AX_NOT_SUPPORTED;
        }
        std::optional<double> number = numberFromText(*text);
        if ((interfaces & kValue) && number) {
            Message set =
                methodCall(object.bus, object.path, "org.freedesktop.DBus.Properties", "Set");
            if (!set) {
                return AX_FAILURE;
            }
            const char* interface = "org.a11y.atspi.Value";
            const char* property = "CurrentValue";
            DBusMessageIter iter, variant;
            dbus_message_iter_init_append(set.get(), &iter);
            double current = *number;
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &interface) ||
                !dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &property) ||
                !dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "d", &variant) ||
                !dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &current) ||
                !dbus_message_iter_close_container(&iter, &variant)) {
                return AX_FAILURE;
            }
            return tree.call(std::move(set)) ? AX_SUCCESS : AX_FAILURE;
        }
        if (interfaces & kEditableText) {
            Message set = methodCall(object.bus, object.path, "org.a11y.atspi.EditableText",
                                     "SetTextContents");
            const char* contents = text->c_str();
            if (!set || !dbus_message_append_args(set.get(), DBUS_TYPE_STRING, &contents,
                                                  DBUS_TYPE_INVALID)) {
                return AX_FAILURE;
            }
            return acceptedWhenTrue(tree.call(std::move(set)));
        }
        return AX_NOT_SUPPORTED;
    }
    return AX_NOT_SUPPORTED;
}

AxResultCode AtspiAccessibility::performAction(const AxElementRef& element,
                                               std::string_view action) {
    AtspiElement* e = atspiElement(element);
    if (action != "AXPress" || !e || e->object.bus.empty()) {
        return AX_NOT_SUPPORTED;
    }
    AtspiTree& tree = *e->tree;
    const ObjectRef& object = e->object;
    constexpr const char* ACTION_INTERFACE = "org.a11y.atspi.Action";
    Message actions =
        tree.call(methodCall(object.bus, object.path, ACTION_INTERFACE, "GetActions"));
    std::optional<std::vector<std::string>> names = readActionNames(actions.get());
    std::optional<std::size_t> index = names ? pressActionIndex(*names) : std::nullopt;
    if (!index) {
        return AX_NOT_SUPPORTED;
    }
    Message doAction = methodCall(object.bus, object.path, ACTION_INTERFACE, "DoAction");
    dbus_int32_t i = static_cast<dbus_int32_t>(*index);
    if (!doAction ||
        !dbus_message_append_args(doAction.get(), DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID)) {
        return AX_FAILURE;
    }
    return acceptedWhenTrue(tree.call(std::move(doAction)));
}

std::size_t AtspiAccessibility::requestsSent() const {
    return dbusCallsSent();
}

void AtspiAccessibility::prefetch(const AxElementRef& root, const AxPrefetchScope& scope) {
    AtspiElement* e = atspiElement(root);
    if (!options_.prefetch || !e || e->object.bus.empty() || !e->tree->keepsReads()) {
        return;
    }
    // A tree with an object of many children is read from its start instead: its bulk
    // read would take the application longer than the snapshot may wait.
    if (options_.bulkRead && !manyChildrenNearTop(*e->tree, e->object)) {
        bulkRead(*e->tree, e->object);
    }
    pipelinedFetch(*e->tree, e->object, scope);
}

}  // namespace orv::actuate::atspi
