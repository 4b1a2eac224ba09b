// The accessibility commands of orv-actuate on AT-SPI.
#pragma once

#include <memory>

#include "actuate/accessibility/ax_commands.h"

namespace orv::actuate {

std::unique_ptr<AxCommands> makeAtspiAxCommands();

}  // namespace orv::actuate
