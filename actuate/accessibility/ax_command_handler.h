// "axSnapshot" and "axPerform" over an accessibility service: the replies' result keys
// or error texts.
#pragma once

#include <memory>

#include "actuate/accessibility/accessibility_service.h"
#include "actuate/accessibility/ax_commands.h"

namespace orv::actuate {

class AxCommandHandler : public AxCommands {
  public:
    explicit AxCommandHandler(std::unique_ptr<AccessibilityService> service);

    AxOutcome snapshot(const std::string& bundleId) override;
    AxOutcome perform(const AxPerformRequest& request) override;

    AccessibilityService& service() { return *service_; }

  private:
    AxOutcome snapshotOf(const std::string& bundleId);
    AxOutcome performOn(const AxPerformRequest& request);

    std::unique_ptr<AccessibilityService> service_;
};

}  // namespace orv::actuate
