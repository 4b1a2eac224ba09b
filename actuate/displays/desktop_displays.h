// The display service over the shared desktop model: the same monitors, with the same
// ids, that orv-listen reads for its capture targets.
#pragma once

#include <memory>

#include "actuate/displays/display_service.h"
#include "common/desktop/desktop_source.h"

namespace orv::actuate {

std::unique_ptr<DisplayService> makeDesktopDisplays(std::shared_ptr<desktop::DesktopSource> source);

}  // namespace orv::actuate
