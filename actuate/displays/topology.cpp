#include "actuate/displays/topology.h"

namespace orv::actuate {

Topology readTopology(DisplayService& displays) {
    const std::uint32_t requested = displays.activeDisplayCount().value_or(0);
    // A failed second query keeps the count of the first and an array of zero ids, as
    // the service's list call leaves its arguments.
    const std::vector<DisplayId> ids =
        displays.activeDisplayList(requested).value_or(std::vector<DisplayId>(requested, 0));

    Topology topology;
    for (std::size_t i = 0; i < ids.size() && i < requested; ++i) {
        const DisplayId id = ids[i];
        topology.displays.push_back({id, displays.displayBounds(id), displays.displayIsMain(id),
                                     displays.displayPixelsWide(id),
                                     displays.displayPixelsHigh(id)});
    }
    topology.main = displays.displayBounds(displays.mainDisplayId());
    return topology;
}

}  // namespace orv::actuate
