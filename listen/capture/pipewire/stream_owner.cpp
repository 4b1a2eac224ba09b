#include "listen/capture/pipewire/stream_owner.h"

#include <charconv>
#include <cstring>

namespace orv::listen::pipewire {

bool isBridgeApplication(const std::string& applicationId) {
    // pipewire-pulse runs the pipewire binary under another name, so by executable it is
    // "pipewire"; a build that installs it as a binary of its own names it directly.
    return applicationId == "pipewire" || applicationId == "pipewire-pulse";
}

std::optional<std::int32_t> streamOwnerPid(const ClientIdentity& client, bool checkedIsBridge) {
    if (client.checkedPid && !checkedIsBridge) {
        return client.checkedPid;
    }
    return client.reportedPid;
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

}  // namespace orv::listen::pipewire
