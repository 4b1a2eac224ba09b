// The accessibility role names of AT-SPI objects: an AT-SPI role, refined where needed
// by the object's states and ARIA role attribute, becomes one AX role name. The
// interfaces an object implements never change its role name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "actuate/accessibility/atspi/atspi_node.h"

namespace orv::actuate::atspi {

// What besides the role an object's role name depends on.
struct RoleNeeds {
    bool states = false;
    bool attributes = false;
};
RoleNeeds roleNeeds(std::uint32_t atspiRole);

// The role name; `node` holds the role and whatever roleNeeds asks for (a field that
// could not be read counts as empty).
std::string axRoleName(const NodeData& node);

// Whether an object of this AT-SPI role can have an interactive role name.
bool mayBeInteractive(std::uint32_t atspiRole);

// State bits used here.
bool hasState(const NodeData& node, std::uint32_t state);

// Whether the object is there for the user: its toolkit has not hidden it. An object
// scrolled out of view, or in a window that is not mapped, still is (VISIBLE, not
// SHOWING). Objects whose states could not be read count as there.
bool isThereForTheUser(const NodeData& node);

}  // namespace orv::actuate::atspi
