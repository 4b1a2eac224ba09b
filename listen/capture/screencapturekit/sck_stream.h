// One ScreenCaptureKit stream behind the capture interface's stream.
#pragma once

#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <memory>

#include "listen/capture/capture_service.h"

namespace orv::listen::screencapturekit {

// A new, not yet started stream; `delegate` is told when it stops by itself.
std::shared_ptr<CaptureStream> makeScreenCaptureKitStream(SCContentFilter* filter,
                                                          SCStreamConfiguration* configuration,
                                                          std::shared_ptr<StreamDelegate> delegate);

}  // namespace orv::listen::screencapturekit
