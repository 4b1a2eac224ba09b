// Bringing out the contents of windows that a toolkit publishes only once an assistive
// technology reads them, as a screen reader's first reads of a window do.
//
// Chromium puts only the application and its top-level windows on the accessibility bus
// until something reads an extended property of them: until then each window's
// one child is the null object. Reading the windows' attributes (GetAttributes, which a
// screen reader reads of every object it visits) turns the contents on; they follow a
// moment later. Windows whose children are real are left as they are.
#pragma once

#include <chrono>

#include "actuate/accessibility/atspi/atspi_tree.h"

namespace orv::actuate::atspi {

// How long a command waits for contents it has just asked for.
inline constexpr std::chrono::milliseconds WINDOW_CONTENTS_WAIT{3000};
// The interval between two reads of a window's children while it waits.
inline constexpr std::chrono::milliseconds WINDOW_CONTENTS_INTERVAL{50};

// For every window of `application` whose children are only the null object: reads the
// window's attributes, then its children again until one of them is real, at most
// `wait` in all and never past the tree's deadline. Whether every such window has real
// children by then (true also when there was none).
bool bringOutWindowContents(AtspiTree& tree, const ObjectRef& application,
                            std::chrono::milliseconds wait = WINDOW_CONTENTS_WAIT);

}  // namespace orv::actuate::atspi
