// Fetching a subtree ahead of a snapshot walk, so that the walk's reads answer from
// what is kept instead of paying one round trip each: first the application's bulk read
// of its whole tree where it answers one, then, for whatever is still missing,
// asynchronous requests for many objects at once whose replies are handled as they
// come. It only fills fields; what the walk makes of them is the same either way.
#pragma once

#include "actuate/accessibility/accessibility_service.h"
#include "actuate/accessibility/atspi/atspi_tree.h"

namespace orv::actuate::atspi {

// Whether an object near the top of the tree at `root` has many children (childrenRead),
// so that the application's bulk read would take longer than a snapshot may wait. Reads
// the child counts of at most PROBED_OBJECTS objects in the top PROBED_LEVELS levels, and
// the children of those with few, all in one batch; what it reads is kept for the walk.
inline constexpr int PROBED_OBJECTS = 8;
inline constexpr std::int64_t PROBED_LEVELS = 5;
bool manyChildrenNearTop(AtspiTree& tree, const ObjectRef& root);

// Fills `tree` from the application's Cache.GetItems reply; false when the
// application does not answer it.
bool bulkRead(AtspiTree& tree, const ObjectRef& anyObjectOfTheApplication);

// Fetches, in a pipeline, what a walk from `root` with `scope` will read and `tree`
// does not hold yet. At most `maxObjects` objects are visited.
void pipelinedFetch(AtspiTree& tree, const ObjectRef& root, const AxPrefetchScope& scope,
                    std::size_t maxObjects = 5000);

}  // namespace orv::actuate::atspi
