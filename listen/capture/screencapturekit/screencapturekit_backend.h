// The macOS capture back end: ScreenCaptureKit for content and streams, CoreMedia for
// the audio sample buffers, AppKit for the running applications. What the program's
// composition needs to make it.
#pragma once

#include <memory>

#include "listen/capture/capture_service.h"
#include "listen/capture/running_applications.h"

namespace orv::listen::screencapturekit {

std::shared_ptr<CaptureService> makeScreenCaptureKitService();

// Applications by bundle identifier as AppKit lists them, each watched through the
// kernel while its capture runs.
std::shared_ptr<RunningApplications> makeWorkspaceRunningApplications();

}  // namespace orv::listen::screencapturekit
