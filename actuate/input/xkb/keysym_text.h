// Characters as X keysyms, and keysyms as characters.
#pragma once

#include <optional>

#include "actuate/input/xkb/keysyms.h"

namespace orv::actuate::xkb {

// The character a keysym types, or nothing for keysyms that type none (modifiers,
// function keys, dead keys) and for the keypad and editing keysyms, which toolkits
// treat as keys rather than text.
std::optional<char32_t> characterOfKeysym(Keysym keysym);

// The key that a control character stands for when it is typed: Return for line feed
// and carriage return, Tab, BackSpace, Escape and Delete; nothing for the other control
// characters, which have no key and are not typed.
std::optional<Keysym> keysymForControlCharacter(char32_t c);

// Whether `c` is a control character (C0, DEL or C1).
bool isControlCharacter(char32_t c);

// The keysym to bind to a spare key so that it types `c`: Latin-1 keysyms are the code
// point itself, every other character has the Unicode keysym 0x1000000 + code point.
Keysym keysymToBindFor(char32_t c);

}  // namespace orv::actuate::xkb
