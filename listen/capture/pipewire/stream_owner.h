// Whose audio a playback stream is. PipeWire checks the peer process of every client
// connection with the kernel (pipewire.sec.pid); application.process.id is what the
// client says of itself. The checked pid is trusted, except where it is missing or names
// a protocol bridge that connects on behalf of its own clients (pipewire-pulse): then
// the bridge's report of its client's pid, which the bridge fills in, is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::listen::pipewire {

struct ClientIdentity {
    std::optional<std::int32_t> checkedPid;   // pipewire.sec.pid
    std::optional<std::int32_t> reportedPid;  // application.process.id
};

// Whether the application identifier names a bridge process of the audio server.
bool isBridgeApplication(const std::string& applicationId);

// The process that owns the client's streams; nothing when it cannot be told.
// `checkedIsBridge` says whether the checked pid is a bridge process.
std::optional<std::int32_t> streamOwnerPid(const ClientIdentity& client, bool checkedIsBridge);

// A pid property value as PipeWire writes it (decimal text); nothing when malformed or
// not positive.
std::optional<std::int32_t> parsePidProperty(const char* text);

}  // namespace orv::listen::pipewire
