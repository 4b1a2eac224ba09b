// The back ends this build of orv-actuate has for each platform service, in the order
// they are tried (see common/backend_choice.h). One file per platform implements these
// lists; the build compiles the one for its platform.
#pragma once

#include <vector>

#include "actuate/accessibility/accessibility_service.h"
#include "actuate/input/input_events.h"
#include "common/backend_choice.h"
#include "common/desktop/desktop_source.h"

namespace orv::actuate {

std::vector<BackendCandidate<InputEvents>> inputEventsBackends();
std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends();
std::vector<BackendCandidate<AccessibilityService>> accessibilityBackends();

}  // namespace orv::actuate
