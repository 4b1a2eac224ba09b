// macOS: input through CoreGraphics events, the displays from Quartz Display Services,
// the accessibility service on the Accessibility API. Each is the platform's only one,
// so each is taken without a probe.
#include "actuate/accessibility/ax/ax_accessibility.h"
#include "actuate/backends.h"
#include "actuate/input/coregraphics/cg_input_events.h"
#include "common/desktop/coregraphics/cg_desktop_source.h"

namespace orv::actuate {

std::vector<BackendCandidate<InputEvents>> inputEventsBackends() {
    return {{"CoreGraphics", {}, coregraphics::makeCoreGraphicsInputEvents}};
}

std::vector<BackendCandidate<desktop::DesktopSource>> desktopBackends() {
    return {{"CoreGraphics", {}, desktop::coregraphics::makeCoreGraphicsDesktopSource}};
}

std::vector<BackendCandidate<AccessibilityService>> accessibilityBackends() {
    return {{"Accessibility", {}, ax::makeAxAccessibility}};
}

}  // namespace orv::actuate
