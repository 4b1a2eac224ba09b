#include "listen/capture/pipewire/playback_linker.h"

#include <unistd.h>

#include <cstring>

#include "common/process_table.h"
#include "listen/capture/pipewire/channel_route.h"
#include "listen/capture/procfs/pulse_bridge.h"
#include "listen/capture/procfs/stream_owner.h"
#include "listen/io/output.h"

namespace orv::listen::pipewire {
namespace {

const char* lookup(const spa_dict* props, const char* key) {
    return props != nullptr ? spa_dict_lookup(props, key) : nullptr;
}

bool equals(const char* text, const char* expected) {
    return text != nullptr && std::strcmp(text, expected) == 0;
}

std::optional<std::uint32_t> parseId(const char* text) {
    auto value = procfs::parsePidProperty(text);
    if (!value) {
        // Id 0 is valid for objects; parsePidProperty refuses it.
        return equals(text, "0") ? std::optional<std::uint32_t>(0) : std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> stringProperty(const spa_dict* props, const char* key) {
    const char* text = lookup(props, key);
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

PlaybackLinker::PlaybackLinker(pw_core* core, LinkTargets targets)
    : core_(core),
      targets_(std::move(targets)),
      pulseSocketPaths_(procfs::pulseSocketPathsOfThisSession()) {
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = &PlaybackLinker::onGlobal;
        e.global_remove = &PlaybackLinker::onGlobalRemove;
        return e;
    }();
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_ != nullptr) {
        pw_registry_add_listener(registry_, &registryListener_, &events, this);
    }
}

PlaybackLinker::~PlaybackLinker() {
    for (auto& [key, link] : links_) {
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    for (auto& [key, link] : leaving_) {
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    for (auto& [id, client] : clients_) {
        if (client->proxy != nullptr) {
            spa_hook_remove(&client->listener);
            pw_proxy_destroy(client->proxy);
        }
    }
    if (registry_ != nullptr) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
}

void PlaybackLinker::setCaptureNode(std::uint32_t nodeId, std::function<void()> ready,
                                    AddPortPair addPortPair) {
    captureNode_ = nodeId;
    ready_ = std::move(ready);
    addPortPair_ = std::move(addPortPair);
    for (const auto& [id, port] : ports_) {
        if (port.nodeId == nodeId && !port.output) {
            addInputPort(id, port.channel);
        }
    }
    checkReady();
}

void PlaybackLinker::addInputPort(std::uint32_t portId, const std::string& channel) {
    if (channel != "FL" && channel != "FR") {
        return;
    }
    if (inputPorts_.addPort(channel == "FL" ? PortSide::left : PortSide::right, portId) &&
        portsAwaited_ > 0) {
        --portsAwaited_;
    }
}

void PlaybackLinker::requestPortPair() {
    if (portsAwaited_ > 0 || portsExhausted_ || !addPortPair_) {
        return;
    }
    if (!addPortPair_()) {
        portsExhausted_ = true;
        log("the capture node has no room for more input ports; further streams of the "
            "application are not captured");
        return;
    }
    portsAwaited_ = 2;
}

void PlaybackLinker::checkReady() {
    if (!inputPorts_.hasBothSides()) {
        return;
    }
    if (ready_) {
        auto ready = std::move(ready_);
        ready_ = nullptr;
        ready();
    }
    linkPorts();
}

void PlaybackLinker::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                              std::uint32_t, const spa_dict* props) {
    auto& self = *static_cast<PlaybackLinker*>(data);
    if (equals(type, PW_TYPE_INTERFACE_Client)) {
        self.addClient(id, props);
    } else if (equals(type, PW_TYPE_INTERFACE_Node)) {
        if (!equals(lookup(props, PW_KEY_MEDIA_CLASS), "Stream/Output/Audio")) {
            return;
        }
        auto clientId = parseId(lookup(props, PW_KEY_CLIENT_ID));
        if (!clientId) {
            return;
        }
        self.nodes_[id] = Node{*clientId, false};
        self.evaluateNode(id);
    } else if (equals(type, PW_TYPE_INTERFACE_Port)) {
        auto nodeId = parseId(lookup(props, PW_KEY_NODE_ID));
        if (!nodeId) {
            return;
        }
        const char* channel = lookup(props, PW_KEY_AUDIO_CHANNEL);
        Port port{*nodeId, equals(lookup(props, PW_KEY_PORT_DIRECTION), "out"),
                  equals(lookup(props, PW_KEY_PORT_MONITOR), "true"),
                  channel != nullptr ? channel : ""};
        self.ports_[id] = port;
        if (self.captureNode_ && port.nodeId == *self.captureNode_ && !port.output) {
            self.addInputPort(id, port.channel);
            self.checkReady();
        } else if (port.output) {
            self.linkPorts();
        }
    }
}

void PlaybackLinker::onGlobalRemove(void* data, std::uint32_t id) {
    auto& self = *static_cast<PlaybackLinker*>(data);
    if (auto client = self.clients_.find(id); client != self.clients_.end()) {
        if (client->second->proxy != nullptr) {
            spa_hook_remove(&client->second->listener);
            pw_proxy_destroy(client->second->proxy);
        }
        self.clients_.erase(client);
    }
    self.nodes_.erase(id);
    self.ports_.erase(id);
    // A link whose output port went away is being removed by PipeWire: it waits for that
    // among the leaving ones, so that a port that reuses the id is linked afresh.
    for (auto it = self.links_.begin(); it != self.links_.end();) {
        if (it->first.first == id) {
            Link* link = it->second.get();
            self.leaving_[link] = std::move(it->second);
            it = self.links_.erase(it);
        } else {
            ++it;
        }
    }
}

void PlaybackLinker::addClient(std::uint32_t id, const spa_dict* props) {
    auto client = std::make_unique<Client>();
    client->owner = this;
    client->id = id;
    client->checkedPid = procfs::parsePidProperty(lookup(props, PW_KEY_SEC_PID));
    client->reportedPid = procfs::parsePidProperty(lookup(props, PW_KEY_APP_PROCESS_ID));
    client->reportedBinary = stringProperty(props, PW_KEY_APP_PROCESS_BINARY);
    client->checkedIsBridge =
        client->checkedPid && procfs::servesPulseSocket(*client->checkedPid, pulseSocketPaths_);
    if (!client->checkedPid || client->checkedIsBridge) {
        // The registry shows only a few of a client's properties; what a bridge reports
        // of its client comes with the client's own info, possibly later.
        static const pw_client_events events = [] {
            pw_client_events e{};
            e.version = PW_VERSION_CLIENT_EVENTS;
            e.info = &PlaybackLinker::onClientInfo;
            return e;
        }();
        client->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        if (client->proxy != nullptr) {
            pw_client_add_listener(reinterpret_cast<pw_client*>(client->proxy), &client->listener,
                                   &events, client.get());
        }
    }
    clients_[id] = std::move(client);
    for (const auto& [nodeId, node] : nodes_) {
        if (node.clientId == id) {
            evaluateNode(nodeId);
        }
    }
}

void PlaybackLinker::onClientInfo(void* data, const pw_client_info* info) {
    auto& client = *static_cast<Client*>(data);
    if (info == nullptr || (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) == 0) {
        return;
    }
    if (auto pid = procfs::parsePidProperty(lookup(info->props, PW_KEY_APP_PROCESS_ID))) {
        client.reportedPid = pid;
    }
    if (auto binary = stringProperty(info->props, PW_KEY_APP_PROCESS_BINARY)) {
        client.reportedBinary = binary;
    }
    PlaybackLinker& self = *client.owner;
    for (const auto& [nodeId, node] : self.nodes_) {
        if (node.clientId == client.id) {
            self.evaluateNode(nodeId);
        }
    }
}

void PlaybackLinker::evaluateNode(std::uint32_t nodeId) {
    auto node = nodes_.find(nodeId);
    if (node == nodes_.end() || node->second.captured) {
        return;
    }
    auto client = clients_.find(node->second.clientId);
    if (client == clients_.end()) {
        return;
    }
    auto owner = ownerOf(*client->second);
    if (!owner) {
        return;
    }
    if (targets_.excludeSelf && descendsFrom(*owner, getpid())) {
        return;
    }
    for (std::int32_t target : targets_.processIds) {
        if (descendsFrom(*owner, target)) {
            node->second.captured = true;
            linkPorts();
            return;
        }
    }
}

// A client that is not the bridge is its checked pid; for the bridge's clients the kernel
// has to back the claim, counted against every client that claims the same process.
std::optional<std::int32_t> PlaybackLinker::ownerOf(const Client& client) const {
    auto claims = [](const Client& c) {
        return procfs::ClientClaims{c.id, c.checkedPid, c.reportedPid, c.reportedBinary};
    };
    if (!client.checkedIsBridge) {
        return procfs::streamOwnerPid(claims(client), {}, procfs::OwnerEvidence{});
    }
    std::vector<procfs::ClientClaims> others;
    for (const auto& [id, other] : clients_) {
        if (other->checkedIsBridge) {
            others.push_back(claims(*other));
        }
    }
    return procfs::streamOwnerPid(claims(client), others,
                                  procfs::gatherOwnerEvidence(claims(client), pulseSocketPaths_));
}

void PlaybackLinker::linkPorts() {
    if (!captureNode_ || !inputPorts_.hasBothSides()) {
        return;
    }
    for (const auto& [portId, port] : ports_) {
        if (!port.output || port.monitor) {
            continue;
        }
        auto node = nodes_.find(port.nodeId);
        if (node == nodes_.end() || !node->second.captured) {
            continue;
        }
        ChannelRoute route = routeForChannel(port.channel);
        bool room = true;
        if (route.left) {
            room = createLink(port.nodeId, portId, PortSide::left) && room;
        }
        if (route.right) {
            room = createLink(port.nodeId, portId, PortSide::right) && room;
        }
        if (!room) {
            // The rest is linked once the new ports show.
            requestPortPair();
            return;
        }
    }
}

bool PlaybackLinker::createLink(std::uint32_t nodeId, std::uint32_t portId, PortSide side) {
    const LinkKey key{portId, side};
    if (links_.count(key) != 0) {
        return true;
    }
    std::optional<std::uint32_t> ourPort = inputPorts_.take(side);
    if (!ourPort) {
        return false;
    }
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", nodeId);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", portId);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", *captureNode_);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", *ourPort);
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (proxy == nullptr) {
        inputPorts_.release(*ourPort);
        log("could not link PipeWire port " + std::to_string(portId) + " to the capture");
        return true;
    }
    static const pw_proxy_events events = [] {
        pw_proxy_events e{};
        e.version = PW_VERSION_PROXY_EVENTS;
        e.removed = &PlaybackLinker::onLinkRemoved;
        e.error = &PlaybackLinker::onLinkError;
        return e;
    }();
    auto link = std::make_unique<Link>();
    link->proxy = proxy;
    link->owner = this;
    link->outputPort = portId;
    link->inputPort = *ourPort;
    pw_proxy_add_listener(proxy, &link->listener, &events, link.get());
    links_[key] = std::move(link);
    return true;
}

void PlaybackLinker::onLinkRemoved(void* data) {
    // The daemon removed the link (one of its ports went away, or it refused it): the
    // proxy is let go without a message, and its place on our port is free again. An
    // output port still listed is linked afresh the next time ports are linked.
    auto& link = *static_cast<Link*>(data);
    link.owner->forgetLink(&link);
}

void PlaybackLinker::forgetLink(Link* link) {
    spa_hook_remove(&link->listener);
    pw_proxy_destroy(link->proxy);
    inputPorts_.release(link->inputPort);
    if (leaving_.erase(link) != 0) {
        return;
    }
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (it->second.get() == link) {
            links_.erase(it);
            return;
        }
    }
}

void PlaybackLinker::onLinkError(void* data, int, int res, const char* message) {
    auto& link = *static_cast<Link*>(data);
    // A link to a stream that has just ended fails as the stream goes; only say so of
    // a port that is still there.
    if (link.owner->ports_.count(link.outputPort) == 0) {
        return;
    }
    log("PipeWire refused a capture link from port " + std::to_string(link.outputPort) + ": " +
        (message != nullptr ? message : "") + " (" + std::to_string(res) + ")");
}

}  // namespace orv::listen::pipewire
