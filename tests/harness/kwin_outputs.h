// Placing KWin's outputs in its global space, as a display settings tool does: through
// kde_output_management_v2 over the outputs' kde_output_device_v2 objects. Internal to
// the harness.
#pragma once

#include <string>
#include <vector>

#include "tests/harness/desktop_session.h"

namespace orv::testing::detail {

// Moves the outputs KWin lists on the socket at `socketPath`, in its order, to
// `positions` (one for each output) and waits, bounded, for KWin to say it applied
// them. False and the reason in *error otherwise.
bool placeKwinOutputs(const std::string& socketPath, const std::vector<OutputPosition>& positions,
                      std::string* error);

}  // namespace orv::testing::detail
