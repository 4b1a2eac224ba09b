// A Foundation error as the capture interface reads it.
#pragma once

#import <Foundation/Foundation.h>

#include <string>

#include "listen/capture/capture_service.h"

namespace orv::listen::screencapturekit {

// The error's domain, code and descriptions. ScreenCaptureKit's own domain is named
// CAPTURE_ERROR_DOMAIN, the name the portable code compares with; every other domain
// keeps its text.
PlatformError platformError(NSError* error);

// The string's UTF-8 text; empty for nil.
std::string textOf(NSString* string);

}  // namespace orv::listen::screencapturekit
