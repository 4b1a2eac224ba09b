// An in-memory accessibility tree for tests of the snapshot and the actions: every
// attribute, result code and application lookup is set by the test, and every request
// is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actuate/accessibility/accessibility_service.h"

namespace orv::fakes {

using actuate::AxAttributeRead;
using actuate::AxElementRef;
using actuate::AxResultCode;
using actuate::AxValue;

class FakeNode : public actuate::AxElement {
  public:
    // A node with "AXRole" and, when `title` is given, "AXTitle" set.
    static std::shared_ptr<FakeNode> make(std::string label, std::string role = "",
                                          std::optional<std::string> title = std::nullopt);

    FakeNode& set(const std::string& attribute, AxValue value);
    FakeNode& fail(const std::string& attribute);  // the read gives a non-zero code
    std::shared_ptr<FakeNode> add(std::shared_ptr<FakeNode> child);  // returns child

    std::string label;                                  // names the node in the request log
    std::map<std::string, AxAttributeRead> attributes;  // a missing one fails
    std::vector<std::shared_ptr<FakeNode>> children;    // "AXChildren" unless set above
    std::map<std::string, AxResultCode> results;        // per action or attribute written
    int reads = 0;
};

class FakeAccessibility : public actuate::AccessibilityService {
  public:
    bool trusted = true;
    bool startedBefore = false;  // what startedBeforeAccessibility answers
    std::map<std::string, std::vector<std::int32_t>> applications;
    std::map<std::int32_t, std::shared_ptr<FakeNode>> applicationElements;

    // What was asked, one entry per request: "lookup ID", "create PID", "timeout S",
    // "prefetch LABEL", "perform ACTION LABEL", "set ATTRIBUTE LABEL".
    std::vector<std::string> requests;
    std::vector<AxValue> writtenValues;

    // Registers an application with one process and returns its element.
    std::shared_ptr<FakeNode> addApplication(const std::string& bundleId, std::int32_t pid);

    bool isProcessTrusted() override;
    std::vector<std::int32_t> runningApplications(const std::string& bundleId) override;
    AxElementRef createApplication(std::int32_t pid) override;
    void setMessagingTimeout(const AxElementRef& application, float seconds) override;
    AxAttributeRead copyAttributeValue(const AxElementRef& element,
                                       std::string_view attribute) override;
    AxResultCode setAttributeValue(const AxElementRef& element, std::string_view attribute,
                                   const AxValue& value) override;
    AxResultCode performAction(const AxElementRef& element, std::string_view action) override;
    void prefetch(const AxElementRef& root, const actuate::AxPrefetchScope& scope) override;
    bool startedBeforeAccessibility(const AxElementRef&) override { return startedBefore; }
};

}  // namespace orv::fakes
