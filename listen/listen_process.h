// The process entry point of orv-listen, called by main() with the platform's
// capture-service and running-application implementations.
#pragma once

#include <memory>

#include "listen/capture/capture_service.h"
#include "listen/capture/running_applications.h"
#include "listen/capture/tap.h"

namespace orv::listen {

// Start-up, then the command reader on the calling thread:
//   reads ORV_TAP_RMS and ORV_TAP_CAPTURE_RATE (loadConfiguration), ignores SIGPIPE so
//   that a closed standard output is an error and not a signal, creates the single Tap
//   with `timeouts`, and reads commands from descriptor 0.
// Never returns. The process ends with status 0, at once, in one of three ways: after
// the reply to "stop"; at the end of input, once the capture is stopped and its last
// output written; or when standard output is closed (in the output channel).
[[noreturn]] void runListenProcess(std::shared_ptr<CaptureService> service,
                                   std::shared_ptr<RunningApplications> runningApplications,
                                   TapTimeouts timeouts = {});

}  // namespace orv::listen
