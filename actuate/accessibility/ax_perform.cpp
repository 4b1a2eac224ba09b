#include "actuate/accessibility/ax_perform.h"

#include "actuate/accessibility/ax_snapshot.h"
#include "common/unicode.h"

namespace orv::actuate {

namespace {

AxPerformResult failure(std::string text) {
    return {std::nullopt, std::move(text)};
}

// The request of one action and how its outcome reads.
struct ActionOutcomeTexts {
    const char* refused;
    const char* performed;
};

}  // namespace

AxPerformResult axPerform(AccessibilityService& service, const AxPerformRequest& request) {
    AxSnapshot snapshot = axEnumerate(service, request.bundleId);
    if (snapshot.error) {
        return failure(*snapshot.error);
    }
    if (request.ref < 0 || request.ref >= static_cast<std::int64_t>(snapshot.items.size())) {
        return failure("element " + std::to_string(request.ref) + " is no longer on screen");
    }
    const AXItem& item = snapshot.items[static_cast<std::size_t>(request.ref)];
    // Names compare as the platform's strings do: canonically equivalent texts (a
    // precomposed letter and its decomposed form) are the same name.
    if (!request.expect.empty() && !canonicallyEqual(request.expect, item.name)) {
        return failure("the window changed \u2014 element " + std::to_string(request.ref) +
                       " is now '" + item.name + "', not '" + request.expect + "'");
    }
    if (!item.enabled) {
        return failure("'" + item.name + "' is disabled");
    }

    AxResultCode code = AX_FAILURE;
    ActionOutcomeTexts texts{};
    if (request.action == "press") {
        texts = {"press was refused by the application", "pressed "};
        code = service.performAction(item.el, "AXPress");
    } else if (request.action == "focus") {
        texts = {"focus was refused by the application", "focused "};
        code = service.setAttributeValue(item.el, "AXFocused", AxValue(true));
    } else if (request.action == "setValue") {
        texts = {"this control does not accept a value directly", "set "};
        code = service.setAttributeValue(item.el, "AXValue", AxValue(request.text));
    } else {
        return failure("unknown ax action " + request.action);
    }
    if (code != AX_SUCCESS) {
        return failure(texts.refused);
    }
    return {texts.performed + item.role + " " + item.name, std::nullopt};
}

}  // namespace orv::actuate
