// Watches the PipeWire registry and links every playback stream of the target
// applications to the capture node: streams that exist when the capture starts and
// streams that start later. A stream is a node of media.class "Stream/Output/Audio"; it
// belongs to the process that owns its client (see stream_owner.h); it is captured when
// that process is a target process or one of its descendants. Each output port is
// linked to the capture node's left, right or both input ports by its channel position.
//
// The links are objects of our own client: nothing is set on other clients' nodes, the
// streams keep playing to their own outputs, and the links go away with our connection.
//
// Everything here runs on the PipeWire loop thread (or with the loop locked).
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::listen::pipewire {

struct LinkTargets {
    std::vector<std::int32_t> processIds;  // the target applications' processes
    bool excludeSelf = true;               // leave out streams of this process and its children
};

class PlaybackLinker {
  public:
    PlaybackLinker(pw_core* core, LinkTargets targets);
    ~PlaybackLinker();
    PlaybackLinker(const PlaybackLinker&) = delete;
    PlaybackLinker& operator=(const PlaybackLinker&) = delete;

    // The capture node's id, once PipeWire has exported it. `ready` runs (once) as soon as
    // both of its input ports are known.
    void setCaptureNode(std::uint32_t nodeId, std::function<void()> ready);

    // Number of links made so far (for diagnostics and tests).
    std::size_t linkCount() const { return links_.size(); }

  private:
    struct Client {
        std::optional<std::int32_t> checkedPid;
        std::optional<std::int32_t> reportedPid;
        std::optional<std::string> reportedBinary;
        bool checkedIsBridge = false;
        pw_proxy* proxy = nullptr;  // bound only to read what a bridge reports
        spa_hook listener{};
        PlaybackLinker* owner = nullptr;
        std::uint32_t id = 0;
    };
    struct Node {
        std::uint32_t clientId = 0;
        bool captured = false;
    };
    struct Port {
        std::uint32_t nodeId = 0;
        bool output = false;
        bool monitor = false;
        std::string channel;
    };
    struct Link {
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        PlaybackLinker* owner = nullptr;
        std::pair<std::uint32_t, std::uint32_t> key;  // (output port, our input port)
    };

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static void onClientInfo(void* data, const pw_client_info* info);
    static void onLinkRemoved(void* data);
    static void onLinkError(void* data, int seq, int res, const char* message);

    void addClient(std::uint32_t id, const spa_dict* props);
    void evaluateNode(std::uint32_t nodeId);
    void linkPorts();
    void createLink(std::uint32_t nodeId, std::uint32_t portId, std::uint32_t ourPort);
    void checkReady();
    std::optional<std::int32_t> ownerOf(const Client& client) const;

    pw_core* core_;
    LinkTargets targets_;
    std::vector<std::string> pulseSocketPaths_;
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    std::map<std::uint32_t, std::unique_ptr<Client>> clients_;
    std::map<std::uint32_t, Node> nodes_;
    std::map<std::uint32_t, Port> ports_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<Link>> links_;
    std::optional<std::uint32_t> captureNode_;
    std::optional<std::uint32_t> leftPort_;
    std::optional<std::uint32_t> rightPort_;
    std::function<void()> ready_;
};

}  // namespace orv::listen::pipewire
