// The accessibility interface on AT-SPI: the session's accessibility bus, spoken to
// directly over D-Bus.
//
// Trusted means the accessibility bus is reachable (the session bus tells its address;
// there is no per-process trust). The application element is the AT-SPI application
// whose process is the application's process or one of its descendants; its children
// are its top-level windows, the focused one being the one in the active state. Every
// request waits at most the messaging time-out.
//
// The first trust check that finds an accessibility bus through the session bus turns
// the toolkits' accessibility on for the session when it is off (toolkit_switch.h). An object
// without the VISIBLE state reads as one without role or children: the walk neither lists nor
// enters what the toolkit hides.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "actuate/accessibility/accessibility_service.h"
#include "actuate/accessibility/atspi/atspi_node.h"
#include "common/process_table.h"

namespace orv::dbus {
class DbusClient;
}  // namespace orv::dbus

namespace orv::actuate::atspi {

class AtspiTree;
using dbus::DbusClient;

// A connection straight to one application, by the application's bus name.
struct KeptConnection {
    std::string busName;
    std::shared_ptr<DbusClient> client;
};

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
    bool startedBeforeAccessibility(const AxElementRef& application) override;

    // Requests sent by this process so far (for measurements).
    std::size_t requestsSent() const;

  private:
    // An application on the accessibility bus: its root object and the process of its
    // connection with that process's ancestors (ancestryOf), nearest first.
    struct Registered {
        ObjectRef object;
        std::vector<ProcessInfo> ancestry;
    };
    std::shared_ptr<AtspiTree> newCommandTree() const;
    static std::vector<Registered> readRegistered(AtspiTree& tree);

    AtspiOptions options_;
    std::shared_ptr<DbusClient> sessionBus_;
    std::string sessionAddress_;
    std::shared_ptr<DbusClient> accessibilityBus_;
    std::string accessibilityAddress_;
    std::string refusal_;  // why the last trust check refused a bus address
    // When this process turned the toolkits' accessibility on for the session (ms after
    // boot), and the accessibility bus it last looked for; nothing when it found it on.
    std::optional<std::int64_t> turnedOnAtMs_;
    std::string switchCheckedFor_;
    // What the last lookup read, for the createApplication that follows it: the tree of
    // the command (its time starts with the lookup) and the registered applications.
    std::shared_ptr<AtspiTree> commandTree_;
    std::vector<Registered> registered_;
    // The connection straight to the application of the last command (connectDirectly).
    KeptConnection direct_;
};

}  // namespace orv::actuate::atspi
