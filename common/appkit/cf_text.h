// Text between CoreFoundation strings and UTF-8, for the macOS back ends that speak the
// plain C frameworks (CoreGraphics, Accessibility).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <string_view>

namespace orv::appkit {

// The string's UTF-8 text; nothing for a null reference or text that does not convert.
std::optional<std::string> utf8Text(CFStringRef string);

// A new string (the caller releases it) holding `text`; null when `text` is not UTF-8.
CFStringRef createCfString(std::string_view text);

}  // namespace orv::appkit
