// The accessibility snapshot: the numbered list of the interactive, named controls of an
// application's current window, walked afresh on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actuate/accessibility/accessibility_service.h"

namespace orv::actuate {

// One listed element. `el` is the record's own counted reference to the element.
struct AXItem {
    std::int64_t ref = 0;
    std::string role;
    std::string name;
    bool enabled = true;
    AxElementRef el;
};

struct AxSnapshot {
    std::vector<AXItem> items;         // empty when `error` is set
    std::optional<std::string> error;  // the reply's error text
};

// The application's element with its messaging time-out set, or nothing when no
// application with that identifier runs.
std::optional<AxElementRef> axAppElement(AccessibilityService& service,
                                         const std::string& bundleId);

// The attribute's value when the read succeeds with a string.
std::optional<std::string> axString(AccessibilityService& service, const AxElementRef& element,
                                    std::string_view attribute);

// The element's display name from its first usable name source, possibly empty.
std::string axName(AccessibilityService& service, const AxElementRef& element);

// Appends the listed elements of the subtree at `element`, which lies `depth` levels
// below the window, in depth-first pre-order.
void axWalk(AccessibilityService& service, const AxElementRef& element, std::int64_t depth,
            std::vector<AXItem>& items);

// The snapshot of the application's focused (else first) window, or an error text.
AxSnapshot axEnumerate(AccessibilityService& service, const std::string& bundleId);

// Whether `role` is one of the listed roles; its fallback name, empty when it has none.
bool isInteractiveRole(std::string_view role);
std::string_view fallbackName(std::string_view role);

}  // namespace orv::actuate
