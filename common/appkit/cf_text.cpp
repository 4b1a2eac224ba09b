#include "common/appkit/cf_text.h"

#include <vector>

namespace orv::appkit {

std::optional<std::string> utf8Text(CFStringRef string) {
    if (string == nullptr) {
        return std::nullopt;
    }
    const CFIndex length = CFStringGetLength(string);
    const CFIndex room = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    if (room == kCFNotFound) {
        return std::nullopt;
    }
    std::vector<char> bytes(static_cast<std::size_t>(room) + 1);
    if (!CFStringGetCString(string, bytes.data(), static_cast<CFIndex>(bytes.size()),
                            kCFStringEncodingUTF8)) {
        return std::nullopt;
    }
    return std::string(bytes.data());
}

CFStringRef createCfString(std::string_view text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

}  // namespace orv::appkit
