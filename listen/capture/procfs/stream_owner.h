// Whose audio a playback stream is: the rule, over plain records of what a PipeWire
// client says of itself and what the kernel says of the processes involved.
//
// PipeWire sets pipewire.sec.pid of a client from the peer credentials of its connection
// (kernel-checked); application.process.id and application.process.binary are what the
// client writes of itself. So:
//  - a native client's streams belong to its checked pid, whatever it claims;
//  - the PulseAudio bridge (pipewire-pulse) connects once for all of its own clients, so
//    their checked pid is the bridge's and only their claims name a process. The bridge is
//    the process that holds the listening socket of the PulseAudio server, as the kernel
//    shows it; never a process recognised by name. A claimed pid P counts only where the
//    kernel backs it: P runs as the bridge's user, holds connections that the bridge
//    accepted on that socket, runs the claimed binary (when one is claimed), and no more
//    of the bridge's clients claim P than P holds such connections. Where more claim P,
//    the claims cannot be told apart and none of them counts;
//  - a stream whose owner cannot be established belongs to nobody.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::listen::procfs {

// What a client's properties say.
struct ClientClaims {
    std::uint32_t id = 0;
    std::optional<std::int32_t> checkedPid;    // pipewire.sec.pid
    std::optional<std::int32_t> claimedPid;    // application.process.id
    std::optional<std::string> claimedBinary;  // application.process.binary
};

// What the kernel says of the process that a client of the bridge claims.
struct ClaimedProcess {
    std::uint32_t uid = 0;
    std::string executable;  // base name of its executable; empty when unreadable
    std::string command;     // its command name
    // Its connections whose other end the bridge holds, accepted on the PulseAudio socket.
    std::size_t bridgeConnections = 0;
};

// The kernel's side of one decision.
struct OwnerEvidence {
    bool checkedIsBridge = false;  // the checked pid holds the PulseAudio listening socket
    std::uint32_t bridgeUid = 0;
    std::optional<ClaimedProcess> claimed;  // nothing when the process cannot be read
};

// The process that owns `client`'s streams; nothing when it cannot be established.
// `clients` are all clients known (with or without `client` itself): the bridge's
// clients that claim the same pid are counted among them.
std::optional<std::int32_t> streamOwnerPid(const ClientClaims& client,
                                           const std::vector<ClientClaims>& clients,
                                           const OwnerEvidence& evidence);

// A pid property value as PipeWire writes it (decimal text); nothing when malformed or
// not positive.
std::optional<std::int32_t> parsePidProperty(const char* text);

}  // namespace orv::listen::procfs
