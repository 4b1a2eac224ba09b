// The accessibility interface on AT-SPI: the session's accessibility bus, spoken to
// directly over D-Bus.
//
// Trusted means the accessibility bus is reachable (the session bus tells its address;
// there is no per-process trust). The application element is the AT-SPI application
// whose process is the application's process or one of its descendants; its children
// are its top-level windows, the focused one being the one in the active state. Every
// request waits at most the messaging time-out.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "actuate/accessibility/accessibility_service.h"
#include "common/process_table.h"

namespace orv::dbus {
class DbusClient;
}  // namespace orv::dbus

namespace orv::actuate::atspi {

using dbus::DbusClient;

struct AtspiOptions {
    // Fetch a window's tree ahead of the walk (bulk read, else pipelined requests).
    // Off, every attribute read is one blocking request: the reference behaviour.
    bool prefetch = true;
    bool bulkRead = true;
};

class AtspiAccessibility : public AccessibilityService {
  public:
    explicit AtspiAccessibility(AtspiOptions options = {});
    ~AtspiAccessibility() override;

    bool isProcessTrusted() override;
    std::optional<std::string> untrustedReason() override;
    std::vector<std::int32_t> runningApplications(const std::string& bundleId) override;
    AxElementRef createApplication(std::int32_t pid) override;
    void setMessagingTimeout(const AxElementRef& application, float seconds) override;
    AxAttributeRead copyAttributeValue(const AxElementRef& element,
                                       std::string_view attribute) override;
    AxResultCode setAttributeValue(const AxElementRef& element, std::string_view attribute,
                                   const AxValue& value) override;
    AxResultCode performAction(const AxElementRef& element, std::string_view action) override;
    void prefetch(const AxElementRef& root, const AxPrefetchScope& scope) override;
    bool ranOutOfTime(const AxElementRef& application) override;

    // Requests sent by this process so far (for measurements).
    std::size_t requestsSent() const;

  private:
    AtspiOptions options_;
    std::shared_ptr<DbusClient> sessionBus_;
    std::string sessionAddress_;
    std::shared_ptr<DbusClient> accessibilityBus_;
    std::string accessibilityAddress_;
    std::string refusal_;                 // why the last trust check refused a bus address
    std::vector<ProcessInfo> processes_;  // as read by the last lookup
};

}  // namespace orv::actuate::atspi
