// The back ends this build of orv-listen has for each platform service, in the order
// they are tried (see common/backend_choice.h). One file per platform implements these
// lists; the build compiles the one for its platform.
#pragma once

#include <memory>
#include <vector>

#include "common/backend_choice.h"
#include "common/desktop/desktop_source.h"
#include "listen/capture/capture_service.h"
#include "listen/capture/running_applications.h"

namespace orv::listen {

// A capture back end: the capture service and the running-application lookup that
// goes with it (both must agree on what an application is).
struct CaptureBackend {
    std::shared_ptr<CaptureService> service;
    std::shared_ptr<RunningApplications> applications;
};

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends();

// `desktop` may be null (a session without a desktop).
std::vector<BackendCandidate<CaptureBackend>> captureBackends(
    std::shared_ptr<desktop::DesktopSource> desktop);

}  // namespace orv::listen
