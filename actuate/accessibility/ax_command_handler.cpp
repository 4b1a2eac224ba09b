#include "actuate/accessibility/ax_command_handler.h"

#include "actuate/accessibility/ax_perform.h"
#include "actuate/accessibility/ax_snapshot.h"

namespace orv::actuate {

AxCommandHandler::AxCommandHandler(std::unique_ptr<AccessibilityService> service)
    : service_(std::move(service)) {}

namespace {

// An accessibility command answers even when what an application sent cannot be held
// (the only exception these paths can meet is running out of memory): no exception
// leaves the command, and the reply says what went wrong.
template <typename Command>
AxOutcome answered(const std::string& bundleId, Command command) {
    try {
        return command();
    } catch (...) {
        AxOutcome outcome;
        outcome.error = bundleId + AX_CANNOT_HOLD_SUFFIX;
        return outcome;
    }
}

}  // namespace

AxOutcome AxCommandHandler::snapshot(const std::string& bundleId) {
    return answered(bundleId, [&] { return snapshotOf(bundleId); });
}

AxOutcome AxCommandHandler::perform(const AxPerformRequest& request) {
    return answered(request.bundleId, [&] { return performOn(request); });
}

AxOutcome AxCommandHandler::snapshotOf(const std::string& bundleId) {
    AxSnapshot snapshot = axEnumerate(*service_, bundleId);
    AxOutcome outcome;
    if (snapshot.error) {
        outcome.error = *snapshot.error;
        return outcome;
    }
    Json elements = Json::array();
    for (const AXItem& item : snapshot.items) {
        elements.push_back({{"ref", item.ref},
                            {"role", item.role},
                            {"name", item.name},
                            {"enabled", item.enabled}});
    }
    outcome.ok = true;
    outcome.result["elements"] = std::move(elements);
    return outcome;
}

AxOutcome AxCommandHandler::performOn(const AxPerformRequest& request) {
    AxPerformResult result = axPerform(*service_, request);
    AxOutcome outcome;
    if (result.error) {
        outcome.error = *result.error;
        return outcome;
    }
    outcome.ok = true;
    outcome.result["performed"] = *result.performed;
    return outcome;
}

}  // namespace orv::actuate
