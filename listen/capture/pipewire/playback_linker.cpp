#include "listen/capture/pipewire/playback_linker.h"

#include <unistd.h>

#include <cstring>

#include "common/process_table.h"
#include "listen/capture/pipewire/channel_route.h"
#include "listen/capture/pipewire/stream_owner.h"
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
    auto value = parsePidProperty(text);
    if (!value) {
        // Id 0 is valid for objects; parsePidProperty refuses it.
        return equals(text, "0") ? std::optional<std::uint32_t>(0) : std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

bool checkedPidIsBridge(std::optional<std::int32_t> pid) {
    if (!pid) {
        return false;
    }
    auto id = applicationIdOf(*pid);
    return id && isBridgeApplication(*id);
}

}  // namespace

PlaybackLinker::PlaybackLinker(pw_core* core, LinkTargets targets)
    : core_(core), targets_(std::move(targets)) {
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

void PlaybackLinker::setCaptureNode(std::uint32_t nodeId, std::function<void()> ready) {
    captureNode_ = nodeId;
    ready_ = std::move(ready);
    for (const auto& [id, port] : ports_) {
        if (port.nodeId == nodeId && !port.output) {
            if (port.channel == "FL") {
                leftPort_ = id;
            } else if (port.channel == "FR") {
                rightPort_ = id;
            }
        }
    }
    checkReady();
}

void PlaybackLinker::checkReady() {
    if (!leftPort_ || !rightPort_) {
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
            if (port.channel == "FL") {
                self.leftPort_ = id;
            } else if (port.channel == "FR") {
                self.rightPort_ = id;
            }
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
    // A link whose output port went away is removed by PipeWire; forget it so that a port
    // that reuses the id is linked afresh.
    for (auto it = self.links_.begin(); it != self.links_.end();) {
        if (it->first.first == id) {
            spa_hook_remove(&it->second->listener);
            pw_proxy_destroy(it->second->proxy);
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
    client->checkedPid = parsePidProperty(lookup(props, PW_KEY_SEC_PID));
    client->reportedPid = parsePidProperty(lookup(props, PW_KEY_APP_PROCESS_ID));
    client->checkedIsBridge = checkedPidIsBridge(client->checkedPid);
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
    if (auto pid = parsePidProperty(lookup(info->props, PW_KEY_APP_PROCESS_ID))) {
        client.reportedPid = pid;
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
    auto owner =
        streamOwnerPid(ClientIdentity{client->second->checkedPid, client->second->reportedPid},
                       client->second->checkedIsBridge);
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

void PlaybackLinker::linkPorts() {
    if (!captureNode_ || !leftPort_ || !rightPort_) {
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
        if (route.left) {
            createLink(port.nodeId, portId, *leftPort_);
        }
        if (route.right) {
            createLink(port.nodeId, portId, *rightPort_);
        }
    }
}

void PlaybackLinker::createLink(std::uint32_t nodeId, std::uint32_t portId, std::uint32_t ourPort) {
    auto key = std::make_pair(portId, ourPort);
    if (links_.count(key) != 0) {
        return;
    }
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", nodeId);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", portId);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", *captureNode_);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ourPort);
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (proxy == nullptr) {
        log("could not link PipeWire port " + std::to_string(portId) + " to the capture");
        return;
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
    link->key = key;
    pw_proxy_add_listener(proxy, &link->listener, &events, link.get());
    links_[key] = std::move(link);
}

void PlaybackLinker::onLinkRemoved(void* data) {
    // The server removed the link (one of its ports went away); the entry goes when the
    // port's global does.
}

void PlaybackLinker::onLinkError(void* data, int, int res, const char* message) {
    auto& link = *static_cast<Link*>(data);
    log("PipeWire refused a capture link from port " + std::to_string(link.key.first) + ": " +
        (message != nullptr ? message : "") + " (" + std::to_string(res) + ")");
}

}  // namespace orv::listen::pipewire
