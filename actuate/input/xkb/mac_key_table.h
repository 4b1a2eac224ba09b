// The keys the host names: macOS virtual key codes and the macOS modifier mask, as the
// X keysyms of the same keys on a US layout.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "actuate/input/xkb/keysyms.h"

namespace orv::actuate::xkb {

// The keysym of the key that `virtualKey` names on a US keyboard (unshifted), or
// nothing for a code that names no key we know.
std::optional<Keysym> keysymForMacKeyCode(std::uint16_t virtualKey);

// The macOS modifier bits that have an X counterpart.
inline constexpr std::uint64_t MAC_CAPS_LOCK = 0x10000;
inline constexpr std::uint64_t MAC_SHIFT = 0x20000;
inline constexpr std::uint64_t MAC_CONTROL = 0x40000;
inline constexpr std::uint64_t MAC_OPTION = 0x80000;
inline constexpr std::uint64_t MAC_COMMAND = 0x100000;

// The modifier keys to hold for a macOS mask, in the order they are pressed (Shift,
// Control, Alt for Option, Super for Command). Caps Lock is a lock, not a held key, and
// Fn has no X counterpart; neither appears here.
std::vector<Keysym> heldModifierKeysyms(std::uint64_t macFlags);

}  // namespace orv::actuate::xkb
