#include "listen/capture/procfs/stream_owner.h"

#include <charconv>
#include <cstring>

namespace orv::listen::procfs {
namespace {

// The kernel keeps at most 15 bytes of a command name.
constexpr std::size_t COMMAND_NAME_BYTES = 15;

bool runsClaimedBinary(const ClaimedProcess& process, const std::optional<std::string>& binary) {
    if (!binary) {
        return true;
    }
    return (!process.executable.empty() && process.executable == *binary) ||
           (!process.command.empty() && process.command == binary->substr(0, COMMAND_NAME_BYTES));
}

std::size_t claimsOnTheSamePid(const ClientClaims& client,
                               const std::vector<ClientClaims>& clients) {
    std::size_t claims = 1;  // the client's own
    for (const auto& other : clients) {
        if (other.id != client.id && other.checkedPid == client.checkedPid &&
            other.claimedPid == client.claimedPid) {
            ++claims;
        }
    }
    return claims;
}

}  // namespace

std::optional<std::int32_t> streamOwnerPid(const ClientClaims& client,
                                           const std::vector<ClientClaims>& clients,
                                           const OwnerEvidence& evidence) {
    if (!client.checkedPid) {
        return std::nullopt;
    }
    if (!evidence.checkedIsBridge) {
        return client.checkedPid;
    }
    if (!client.claimedPid || *client.claimedPid == *client.checkedPid || !evidence.claimed) {
        return std::nullopt;
    }
    const ClaimedProcess& claimed = *evidence.claimed;
    if (claimed.uid != evidence.bridgeUid || !runsClaimedBinary(claimed, client.claimedBinary) ||
        claimed.bridgeConnections == 0 ||
        claimsOnTheSamePid(client, clients) > claimed.bridgeConnections) {
        return std::nullopt;
    }
    return client.claimedPid;
}

std::optional<std::int32_t> parsePidProperty(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const char* end = text + std::strlen(text);
    auto [next, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || next != end || value <= 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace orv::listen::procfs
