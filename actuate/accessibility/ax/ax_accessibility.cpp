#include "actuate/accessibility/ax/ax_accessibility.h"

#include <ApplicationServices/ApplicationServices.h>

#include "actuate/accessibility/ax/ax_values.h"
#include "common/appkit/cf_text.h"
#include "common/appkit/running_applications.h"

namespace orv::actuate::ax {
namespace {

// What the elements reached from one application element share: whether a request to
// that application went unanswered.
struct ApplicationState {
    bool unanswered = false;
};

class AxUiElement : public AxElement {
  public:
    // Takes over one reference to `ref` (may be null: an element whose reads fail).
    AxUiElement(AXUIElementRef ref, std::shared_ptr<ApplicationState> application)
        : ref_(ref), application_(std::move(application)) {}
    ~AxUiElement() override {
        if (ref_ != nullptr) {
            CFRelease(ref_);
        }
    }
    AxUiElement(const AxUiElement&) = delete;
    AxUiElement& operator=(const AxUiElement&) = delete;

    AXUIElementRef ref() const { return ref_; }
    ApplicationState& application() const { return *application_; }
    const std::shared_ptr<ApplicationState>& sharedApplication() const { return application_; }

  private:
    AXUIElementRef ref_;
    std::shared_ptr<ApplicationState> application_;
};

const AxUiElement* axElement(const AxElementRef& element) {
    return dynamic_cast<const AxUiElement*>(element.get());
}

// A CoreFoundation reference released when it goes.
struct Released {
    CFTypeRef ref = nullptr;
    ~Released() {
        if (ref != nullptr) {
            CFRelease(ref);
        }
    }
};

class AxAccessibility : public AccessibilityService {
  public:
    bool isProcessTrusted() override { return AXIsProcessTrusted(); }

    std::vector<std::int32_t> runningApplications(const std::string& bundleId) override {
        std::vector<std::int32_t> pids;
        for (const appkit::ListedApplication& app :
             appkit::applicationsWithBundleIdentifier(bundleId)) {
            pids.push_back(app.processIdentifier);
        }
        return pids;
    }

    AxElementRef createApplication(std::int32_t pid) override {
        return std::make_shared<AxUiElement>(AXUIElementCreateApplication(pid),
                                             std::make_shared<ApplicationState>());
    }

    void setMessagingTimeout(const AxElementRef& application, float seconds) override {
        if (const AxUiElement* e = axElement(application); e && e->ref()) {
            AXUIElementSetMessagingTimeout(e->ref(), seconds);
        }
    }

    AxAttributeRead copyAttributeValue(const AxElementRef& element,
                                       std::string_view attribute) override {
        const AxUiElement* e = askable(element);
        Released name{appkit::createCfString(attribute)};
        if (e == nullptr || name.ref == nullptr) {
            return {AX_FAILURE, {}};
        }
        Released value;
        const AXError code =
            AXUIElementCopyAttributeValue(e->ref(), static_cast<CFStringRef>(name.ref), &value.ref);
        noteAnswer(*e, code);
        if (code != kAXErrorSuccess) {
            return {code, {}};
        }
        auto wrap = [&](AXUIElementRef reached) -> AxElementRef {
            return std::make_shared<AxUiElement>(static_cast<AXUIElementRef>(CFRetain(reached)),
                                                 e->sharedApplication());
        };
        return {AX_SUCCESS, axValueOf(value.ref, wrap)};
    }

    AxResultCode setAttributeValue(const AxElementRef& element, std::string_view attribute,
                                   const AxValue& value) override {
        const AxUiElement* e = askable(element);
        Released name{appkit::createCfString(attribute)};
        Released converted{createCfValue(value, [](const AxElementRef& target) {
            const AxUiElement* t = axElement(target);
            return t ? t->ref() : nullptr;
        })};
        if (e == nullptr || name.ref == nullptr || converted.ref == nullptr) {
            return AX_FAILURE;
        }
        const AXError code = AXUIElementSetAttributeValue(
            e->ref(), static_cast<CFStringRef>(name.ref), converted.ref);
        noteAnswer(*e, code);
        return code;
    }

    AxResultCode performAction(const AxElementRef& element, std::string_view action) override {
        const AxUiElement* e = askable(element);
        Released name{appkit::createCfString(action)};
        if (e == nullptr || name.ref == nullptr) {
            return AX_FAILURE;
        }
        const AXError code = AXUIElementPerformAction(e->ref(), static_cast<CFStringRef>(name.ref));
        noteAnswer(*e, code);
        return code;
    }

    bool ranOutOfTime(const AxElementRef& application) override {
        const AxUiElement* e = axElement(application);
        return e && e->application().unanswered;
    }

    // prefetch: the default (nothing). Every read asks the application; the reads give
    // what they would give after a prefetch.

  private:
    // The element, when a request may be made through it: it has a reference, and no
    // request to its application has gone unanswered (from then on reads fail at once).
    static const AxUiElement* askable(const AxElementRef& element) {
        const AxUiElement* e = axElement(element);
        if (e == nullptr || e->ref() == nullptr || e->application().unanswered) {
            return nullptr;
        }
        return e;
    }

    // The Accessibility API answers kAXErrorCannotComplete when the application did not
    // answer within the messaging time-out (or the messaging failed otherwise, which the
    // API does not tell apart).
    static void noteAnswer(const AxUiElement& element, AXError code) {
        if (code == kAXErrorCannotComplete) {
            element.application().unanswered = true;
        }
    }
};

}  // namespace

std::unique_ptr<AccessibilityService> makeAxAccessibility() {
    return std::make_unique<AxAccessibility>();
}

}  // namespace orv::actuate::ax
