#include "listen/capture/procfs/pulse_bridge.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <sstream>

#include "common/owned_descriptor.h"
#include "listen/capture/procfs/process_descriptors.h"
#include "listen/capture/procfs/unix_socket_peers.h"

namespace orv::listen::procfs {
namespace {

constexpr std::chrono::milliseconds SOCKET_TABLE_BOUND{500};

// The PulseAudio server's sockets in the kernel's table.
struct PulseSockets {
    std::set<std::uint32_t> listeners;
    std::map<std::uint32_t, std::uint32_t> acceptedByPeer;  // client end -> server end
};

std::optional<PulseSockets> readPulseSockets(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return std::nullopt;
    }
    UnixSocketTable table = readUnixSockets(SOCKET_TABLE_BOUND);
    if (!table.error.empty()) {
        return std::nullopt;
    }
    PulseSockets sockets;
    for (const auto& socket : table.sockets) {
        if (std::find(paths.begin(), paths.end(), socket.name) == paths.end()) {
            continue;
        }
        if (socket.state == UnixSocketState::Listening) {
            sockets.listeners.insert(socket.inode);
        } else if (socket.state == UnixSocketState::Connected && socket.peer) {
            sockets.acceptedByPeer[*socket.peer] = socket.inode;
        }
    }
    return sockets;
}

bool holds(const ProcessRecord& process, std::uint32_t inode) {
    return std::binary_search(process.socketInodes.begin(), process.socketInodes.end(), inode);
}

bool holdsAnyOf(const ProcessRecord& process, const std::set<std::uint32_t>& inodes) {
    return std::any_of(inodes.begin(), inodes.end(),
                       [&](std::uint32_t inode) { return holds(process, inode); });
}

std::size_t connectionsTo(const ProcessRecord& client, const ProcessRecord& bridge,
                          const PulseSockets& sockets) {
    std::size_t count = 0;
    for (std::uint32_t inode : client.socketInodes) {
        auto accepted = sockets.acceptedByPeer.find(inode);
        if (accepted != sockets.acceptedByPeer.end() && holds(bridge, accepted->second)) {
            ++count;
        }
    }
    return count;
}

OwnerEvidence gather(const ClientClaims& client, const std::vector<std::string>& paths) {
    OwnerEvidence evidence;
    if (!client.checkedPid) {
        return evidence;
    }
    auto sockets = readPulseSockets(paths);
    if (!sockets) {
        return evidence;
    }
    auto bridge = readProcessRecord(*client.checkedPid);
    if (!bridge || !holdsAnyOf(*bridge, sockets->listeners)) {
        return evidence;
    }
    evidence.checkedIsBridge = true;
    evidence.bridgeUid = bridge->uid;
    if (!client.claimedPid) {
        return evidence;
    }
    if (auto claimed = readProcessRecord(*client.claimedPid)) {
        evidence.claimed = ClaimedProcess{claimed->uid, claimed->executable, claimed->command,
                                          connectionsTo(*claimed, *bridge, *sockets)};
    }
    return evidence;
}

}  // namespace

std::vector<std::string> pulseSocketPaths(const char* pulseServer, const char* runtimeDir) {
    std::vector<std::string> paths;
    if (pulseServer != nullptr) {
        std::istringstream entries(pulseServer);
        std::string entry;
        while (entries >> entry) {
            if (entry.rfind("unix:/", 0) == 0) {
                paths.push_back(entry.substr(5));
            } else if (entry.front() == '/') {
                paths.push_back(entry);
            }
        }
        return paths;
    }
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        paths.push_back(std::string(runtimeDir) + "/pulse/native");
    }
    return paths;
}

std::vector<std::string> pulseSocketPathsOfThisSession() {
    try {
        auto paths = pulseSocketPaths(std::getenv("PULSE_SERVER"), std::getenv("XDG_RUNTIME_DIR"));
        const std::size_t given = paths.size();
        for (std::size_t i = 0; i < given; ++i) {
            char canonical[PATH_MAX];
            if (realpath(paths[i].c_str(), canonical) != nullptr && paths[i] != canonical) {
                paths.push_back(canonical);
            }
        }
        return paths;
    } catch (const std::exception&) {
        return {};
    }
}

bool servesPulseSocket(std::int32_t pid, const std::vector<std::string>& paths) {
    return gatherOwnerEvidence(ClientClaims{0, pid, std::nullopt, std::nullopt}, paths)
        .checkedIsBridge;
}

std::optional<std::int32_t> pulseServerPid(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path)) {
            continue;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                                          sizeof(address)) != 0) {
            continue;
        }
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.pid <= 0) {
            continue;
        }
        if (servesPulseSocket(credentials.pid, paths)) {
            return credentials.pid;
        }
    }
    return std::nullopt;
}

OwnerEvidence gatherOwnerEvidence(const ClientClaims& client,
                                  const std::vector<std::string>& paths) {
    try {
        return gather(client, paths);
    } catch (const std::exception&) {
        return OwnerEvidence{};
    }
}

}  // namespace orv::listen::procfs
