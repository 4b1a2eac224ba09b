#include "actuate/accessibility/atspi/atspi_backend.h"

#include "actuate/accessibility/atspi/atspi_accessibility.h"

namespace orv::actuate::atspi {

bool atspiAnswers() {
    return AtspiAccessibility().isProcessTrusted();
}

std::unique_ptr<AccessibilityService> makeAtspiAccessibility() {
    return std::make_unique<AtspiAccessibility>();
}

}  // namespace orv::actuate::atspi
