// The AT-SPI back end of the accessibility service: what the program's composition
// needs to choose and make it.
#pragma once

#include <memory>

#include "actuate/accessibility/accessibility_service.h"

namespace orv::actuate::atspi {

// Whether the session bus, through which the accessibility bus is found, is reachable.
bool atspiAnswers();

std::unique_ptr<AccessibilityService> makeAtspiAccessibility();

}  // namespace orv::actuate::atspi
