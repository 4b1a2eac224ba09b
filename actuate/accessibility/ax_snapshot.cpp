#include "actuate/accessibility/ax_snapshot.h"

#include <algorithm>
#include <set>

#include "actuate/accessibility/ax_commands.h"
#include "actuate/accessibility/ax_config.h"
#include "common/unicode.h"

namespace orv::actuate {

namespace {

// The sources of a display name, in the order they are tried.
constexpr std::array<std::string_view, 4> NAME_ATTRIBUTES = {"AXTitle", "AXDescription", "AXHelp",
                                                             "AXPlaceholderValue"};

const std::set<std::string>& interactiveRoleSet() {
    static const std::set<std::string> roles(AX_INTERACTIVE.begin(), AX_INTERACTIVE.end());
    return roles;
}

bool isFull(const std::vector<AXItem>& items) {
    return static_cast<std::int64_t>(items.size()) >= AX_MAX_ELEMENTS;
}

std::optional<AxElementRef> elementAttribute(AccessibilityService& service,
                                             const AxElementRef& element,
                                             std::string_view attribute) {
    AxAttributeRead read = service.copyAttributeValue(element, attribute);
    if (read.code != AX_SUCCESS) {
        return std::nullopt;
    }
    if (auto* one = std::get_if<AxElementRef>(&read.value); one && *one) {
        return *one;
    }
    return std::nullopt;
}

// The attribute's elements when the read succeeds with an array of elements; a null
// entry makes the value something other than an array of elements.
std::optional<std::vector<AxElementRef>> elementsAttribute(AccessibilityService& service,
                                                           const AxElementRef& element,
                                                           std::string_view attribute) {
    AxAttributeRead read = service.copyAttributeValue(element, attribute);
    if (read.code != AX_SUCCESS) {
        return std::nullopt;
    }
    auto* many = std::get_if<std::vector<AxElementRef>>(&read.value);
    if (!many || std::any_of(many->begin(), many->end(), [](auto& e) { return !e; })) {
        return std::nullopt;
    }
    return std::move(*many);
}

bool enabledOf(AccessibilityService& service, const AxElementRef& element) {
    AxAttributeRead read = service.copyAttributeValue(element, "AXEnabled");
    if (read.code != AX_SUCCESS) {
        return true;
    }
    auto* value = std::get_if<bool>(&read.value);
    return value ? *value : true;
}

}  // namespace

bool isInteractiveRole(std::string_view role) {
    return std::find(AX_INTERACTIVE.begin(), AX_INTERACTIVE.end(), role) != AX_INTERACTIVE.end();
}

std::string_view fallbackName(std::string_view role) {
    for (const auto& [fallbackRole, name] : AX_ROLE_FALLBACK_NAMES) {
        if (fallbackRole == role) {
            return name;
        }
    }
    return {};
}

std::optional<AxElementRef> axAppElement(AccessibilityService& service,
                                         const std::string& bundleId) {
    std::vector<std::int32_t> pids = service.runningApplications(bundleId);
    if (pids.empty()) {
        return std::nullopt;
    }
    AxElementRef app = service.createApplication(pids.front());
    if (!app) {
        return std::nullopt;
    }
    service.setMessagingTimeout(app, AX_TIMEOUT_SECONDS);
    return app;
}

std::optional<std::string> axString(AccessibilityService& service, const AxElementRef& element,
                                    std::string_view attribute) {
    AxAttributeRead read = service.copyAttributeValue(element, attribute);
    if (read.code != AX_SUCCESS) {
        return std::nullopt;
    }
    if (auto* text = std::get_if<std::string>(&read.value)) {
        return std::move(*text);
    }
    return std::nullopt;
}

std::string axName(AccessibilityService& service, const AxElementRef& element) {
    for (std::string_view attribute : NAME_ATTRIBUTES) {
        std::optional<std::string> raw = axString(service, element, attribute);
        if (!raw) {
            continue;
        }
        std::string name = trimWhitespaceAndNewlines(*raw);
        if (name.empty()) {
            continue;
        }
        std::replace(name.begin(), name.end(), '\n', ' ');
        return graphemePrefix(name, AX_NAME_MAX_CHARACTERS);
    }
    return {};
}

void axWalk(AccessibilityService& service, const AxElementRef& element, std::int64_t depth,
            std::vector<AXItem>& items) {
    if (isFull(items) || depth > AX_MAX_DEPTH) {
        return;
    }
    std::string role = axString(service, element, "AXRole").value_or("");
    if (isInteractiveRole(role)) {
        std::string name = axName(service, element);
        if (name.empty()) {
            name = std::string(fallbackName(role));
        }
        if (!name.empty()) {
            bool enabled = enabledOf(service, element);
            items.push_back(AXItem{static_cast<std::int64_t>(items.size()), std::move(role),
                                   std::move(name), enabled, element});
        }
    }
    std::optional<std::vector<AxElementRef>> children =
        elementsAttribute(service, element, "AXChildren");
    if (!children || children->empty() || isFull(items)) {
        return;
    }
    for (const AxElementRef& child : *children) {
        axWalk(service, child, depth + 1, items);
        if (isFull(items)) {
            return;
        }
    }
}

AxSnapshot axEnumerate(AccessibilityService& service, const std::string& bundleId) {
    if (!service.isProcessTrusted()) {
        return {{}, service.untrustedReason().value_or(AX_PERMISSION_ERROR)};
    }
    std::optional<AxElementRef> app = axAppElement(service, bundleId);
    if (!app) {
        return {{}, "no running application with bundle id " + bundleId};
    }
    std::optional<AxElementRef> root = elementAttribute(service, *app, "AXFocusedWindow");
    if (!root) {
        if (auto windows = elementsAttribute(service, *app, "AXWindows");
            windows && !windows->empty()) {
            root = windows->front();
        }
    }
    if (!root) {
        if (service.ranOutOfTime(*app)) {
            return {{}, bundleId + AX_NO_ANSWER_SUFFIX};
        }
        if (service.startedBeforeAccessibility(*app)) {
            return {{}, bundleId + AX_RESTART_SUFFIX};
        }
        return {{}, bundleId + " has no open window to inspect"};
    }
    service.prefetch(*root, AxPrefetchScope{AX_MAX_DEPTH, &interactiveRoleSet(), AX_MAX_ELEMENTS});
    AxSnapshot snapshot;
    axWalk(service, *root, 0, snapshot.items);
    // A walk cut short by time lists what it found before: the back end stops asking at
    // the first request that goes unanswered, so the list is the start of the full one
    // and its refs mean what they would in it. Having found nothing, it cannot tell an
    // empty window from one it could not read, and says it ran out of time.
    if (snapshot.items.empty() && service.ranOutOfTime(*app)) {
        return {{}, bundleId + AX_NO_ANSWER_SUFFIX};
    }
    return snapshot;
}

}  // namespace orv::actuate
