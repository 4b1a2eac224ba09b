#include "listen/capture/screencapturekit/platform_error.h"

#import <ScreenCaptureKit/ScreenCaptureKit.h>

namespace orv::listen::screencapturekit {
std::string textOf(NSString* string) {
    const char* utf8 = string.UTF8String;
    return utf8 ? std::string(utf8) : std::string();
}

PlatformError platformError(NSError* error) {
    PlatformError converted;
    if (error == nil) {
        return converted;
    }
    // Compared with the framework's own constant: its text need not be the name the
    // portable code knows the domain by, and only the domain's identity matters there.
    converted.domain = [error.domain isEqualToString:SCStreamErrorDomain]
                           ? std::string(CAPTURE_ERROR_DOMAIN)
                           : textOf(error.domain);
    converted.code = static_cast<std::int64_t>(error.code);
    converted.localizedDescription = textOf(error.localizedDescription);
    converted.fullDescription = textOf(error.description);
    return converted;
}

}  // namespace orv::listen::screencapturekit
