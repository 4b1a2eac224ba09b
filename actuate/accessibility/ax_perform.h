// The accessibility actions: press, focus or set the value of a control named by its
// position in a fresh snapshot.
#pragma once

#include <optional>
#include <string>

#include "actuate/accessibility/accessibility_service.h"
#include "actuate/accessibility/ax_commands.h"

namespace orv::actuate {

// Exactly one of the two is set: the "performed" text or the "error" text.
struct AxPerformResult {
    std::optional<std::string> performed;
    std::optional<std::string> error;
};

// Takes a snapshot for the request's application, checks the reference, the expected
// name and the enabled state in that order, then sends the action's request.
AxPerformResult axPerform(AccessibilityService& service, const AxPerformRequest& request);

}  // namespace orv::actuate
