#include "actuate/accessibility/atspi/atspi_ax_commands.h"

#include "actuate/accessibility/atspi/atspi_accessibility.h"
#include "actuate/accessibility/ax_command_handler.h"

namespace orv::actuate {

std::unique_ptr<AxCommands> makeAtspiAxCommands() {
    return std::make_unique<AxCommandHandler>(std::make_unique<atspi::AtspiAccessibility>());
}

}  // namespace orv::actuate
