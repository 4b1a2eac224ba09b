// The macOS back end of the accessibility service: the Accessibility API's elements,
// attributes and actions (ApplicationServices), applications found through AppKit.
// What the program's composition needs to make it.
#pragma once

#include <memory>

#include "actuate/accessibility/accessibility_service.h"

namespace orv::actuate::ax {

std::unique_ptr<AccessibilityService> makeAxAccessibility();

}  // namespace orv::actuate::ax
