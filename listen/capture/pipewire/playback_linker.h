// Watches the PipeWire registry and links every playback stream of the target
// applications to the capture node: streams that exist when the capture starts and
// streams that start later. A stream is a node of media.class "Stream/Output/Audio"; it
// belongs to the process that owns its client (see stream_owner.h); it is captured when
// that process is a target process or one of its descendants. Each output port is
// linked to a left input port, a right one or both, by its channel position.
//
// An input port takes a bounded number of links (input_port_pool.h): when every port of
// a side is full, the linker asks the capture node for another pair of ports and links
// the rest there once they show, so that any number of streams is captured.
//
// The links are objects of our own client: nothing is set on other clients' nodes, the
// streams keep playing to their own outputs, and the links go away with our connection.
// A link whose output port goes away is removed by the daemon itself; the linker lets
// its proxy go when the daemon says so, rather than asking to destroy what the daemon
// is already destroying.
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

#include "listen/capture/pipewire/input_port_pool.h"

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

    // Adds one more pair of input ports (left and right) to the capture node; false when
    // it cannot. Called on the loop thread.
    using AddPortPair = std::function<bool()>;

    // The capture node's id, once PipeWire has exported it. `ready` runs (once) as soon as
    // an input port of each side is known; `addPortPair` is how more ports are had.
    void setCaptureNode(std::uint32_t nodeId, std::function<void()> ready, AddPortPair addPortPair);

    // Links to live output ports (for diagnostics and tests).
    std::size_t linkCount() const { return links_.size(); }

    // The links one input port takes here: half of what PipeWire's port mixer takes in
    // the version we run on (128), since no property tells that limit and other versions
    // may have a smaller one. Summing the ports' buffers costs a pass over the quantum
    // per extra pair, which 200 stereo streams (4 pairs) do not make measurable next to
    // the resampler.
    static constexpr std::size_t LINKS_PER_PORT = 64;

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
        std::uint32_t outputPort = 0;
        std::uint32_t inputPort = 0;  // ours
    };
    // (output port, side of our ports): one link each.
    using LinkKey = std::pair<std::uint32_t, PortSide>;

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static void onClientInfo(void* data, const pw_client_info* info);
    static void onLinkRemoved(void* data);
    static void onLinkError(void* data, int seq, int res, const char* message);

    void addClient(std::uint32_t id, const spa_dict* props);
    void evaluateNode(std::uint32_t nodeId);
    void linkPorts();
    // False when no input port of that side has room (more are asked for).
    bool createLink(std::uint32_t nodeId, std::uint32_t portId, PortSide side);
    void addInputPort(std::uint32_t portId, const std::string& channel);
    void requestPortPair();
    void forgetLink(Link* link);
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
    std::map<LinkKey, std::unique_ptr<Link>> links_;
    // Links whose output port has gone: the daemon is removing them.
    std::map<Link*, std::unique_ptr<Link>> leaving_;
    std::optional<std::uint32_t> captureNode_;
    InputPortPool inputPorts_{LINKS_PER_PORT};
    int portsAwaited_ = 0;  // asked for and not yet seen
    bool portsExhausted_ = false;
    std::function<void()> ready_;
    AddPortPair addPortPair_;
};

}  // namespace orv::listen::pipewire
