// The accessibility interface that the snapshot and the actions use: the operations the
// platform offers, with their arguments, results and failure cases. A back end (atspi/)
// implements it; tests use a fake tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::actuate {

// One element of an application's accessible tree. Back ends derive their own handle
// type from it; a shared pointer to it is a counted reference to the element.
class AxElement {
  public:
    virtual ~AxElement() = default;
};

using AxElementRef = std::shared_ptr<AxElement>;

// The value of an attribute: absent (monostate), a boolean, a string, one element or an
// array of elements.
using AxValue =
    std::variant<std::monostate, bool, std::string, AxElementRef, std::vector<AxElementRef>>;

// A platform result code: 0 for success, anything else for a failure whose meaning is
// never reported.
using AxResultCode = std::int32_t;
inline constexpr AxResultCode AX_SUCCESS = 0;
inline constexpr AxResultCode AX_FAILURE = -25200;
inline constexpr AxResultCode AX_NOT_SUPPORTED = -25205;

struct AxAttributeRead {
    AxResultCode code = AX_FAILURE;
    AxValue value;  // meaningful only when code is AX_SUCCESS; may still be absent
};

// What a snapshot will read below an element: a back end may fetch it ahead in bulk.
struct AxPrefetchScope {
    std::int64_t maxDepth = 0;             // levels below the element that are visited
    const std::set<std::string>* roles{};  // roles whose name and enabled state are read
    std::int64_t maxListed = 0;            // the walk stops after this many listed elements
};

class AccessibilityService {
  public:
    virtual ~AccessibilityService() = default;

    // Whether this process may use the accessibility interface; never prompts.
    virtual bool isProcessTrusted() = 0;
    // After an untrusted answer: a text that says better than the permission text why
    // the service cannot be used (an address it refused to open), or nothing.
    virtual std::optional<std::string> untrustedReason() { return std::nullopt; }

    // The process ids of the running applications with this identifier, in the
    // platform's order.
    virtual std::vector<std::int32_t> runningApplications(const std::string& bundleId) = 0;

    // The accessibility element of the application with this process id. Never null:
    // an application that exposes nothing gives an element whose reads fail.
    virtual AxElementRef createApplication(std::int32_t pid) = 0;

    // The longest the platform waits for the application to answer one request made
    // through `application` or any element reached from it.
    virtual void setMessagingTimeout(const AxElementRef& application, float seconds) = 0;

    virtual AxAttributeRead copyAttributeValue(const AxElementRef& element,
                                               std::string_view attribute) = 0;
    virtual AxResultCode setAttributeValue(const AxElementRef& element, std::string_view attribute,
                                           const AxValue& value) = 0;
    virtual AxResultCode performAction(const AxElementRef& element, std::string_view action) = 0;

    // Whether the application of `application`, an element whose reads fail, cannot be
    // reached because it started before this process turned the platform's
    // accessibility on (it reads whether assistive technology runs only when it starts).
    virtual bool startedBeforeAccessibility(const AxElementRef& application) { return false; }

    // Whether a request made through `application` (or an element reached from it) has
    // gone unanswered for its messaging time-out, or the snapshot's time has run out.
    // From then on the back end fails further reads at once instead of asking.
    virtual bool ranOutOfTime(const AxElementRef& application) { return false; }

    // A hint that the attributes of the subtree at `root` are about to be read. A back
    // end may fetch them ahead so that the reads that follow answer at once; the reads
    // must give exactly what they would have given without it. Does nothing by default.
    virtual void prefetch(const AxElementRef& root, const AxPrefetchScope& scope) {}
};

}  // namespace orv::actuate
