// A snapshot of the X server's core keyboard mapping, read the way a client reads it:
// which key and which shift level give a keysym or a character, which modifier keys
// exist, and which keycodes are spare (bound to no keysym at all) and so free for us to
// bind for a while.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "actuate/input/xkb/keysyms.h"

namespace orv::actuate::xkb {

using Keycode = std::uint8_t;

// The core mapping as the server sends it: `keysymsPerKeycode` columns for every
// keycode from `minKeycode` on. Column 0 is the plain key, 1 with Shift; on an XKB
// server columns 2 and 3 are the second group and 4 and 5 the third and fourth levels of
// the first group (reached with ISO_Level3_Shift, then also Shift).
struct KeyboardMapping {
    Keycode minKeycode = 8;
    std::uint8_t keysymsPerKeycode = 0;
    std::vector<Keysym> keysyms;

    int keycodeCount() const;
    Keysym at(Keycode keycode, int column) const;
};

// How to produce one keysym: the key, with Shift and/or the third-level shift held.
struct KeyStroke {
    Keycode keycode = 0;
    bool shift = false;
    bool level3 = false;
    bool operator==(const KeyStroke&) const = default;
};

class Keymap {
  public:
    explicit Keymap(KeyboardMapping mapping);

    // The stroke that produces the keysym at the lowest reachable level, preferring the
    // lowest keycode; nothing when no key produces it.
    std::optional<KeyStroke> strokeForKeysym(Keysym keysym) const;

    // The stroke that types the character, from the keysyms that stand for characters
    // (keypad and function keysyms excluded, so that '*' is Shift+8, not the keypad).
    std::optional<KeyStroke> strokeForCharacter(char32_t c) const;

    // A keycode bound to the keysym: the first with it unshifted, else the first with it
    // in any column.
    std::optional<Keycode> keycodeOf(Keysym keysym) const;

    // Keycodes bound to no keysym in any column, in ascending order.
    const std::vector<Keycode>& spareKeycodes() const { return spare_; }

    std::optional<Keycode> shiftKeycode() const { return shift_; }
    std::optional<Keycode> level3Keycode() const { return level3_; }

  private:
    std::optional<KeyStroke> strokeForColumn(Keycode keycode, int column) const;

    KeyboardMapping mapping_;
    std::optional<Keycode> shift_;
    std::optional<Keycode> level3_;
    std::vector<Keycode> spare_;
    std::unordered_map<Keysym, KeyStroke> byKeysym_;
    std::unordered_map<char32_t, KeyStroke> byCharacter_;
};

}  // namespace orv::actuate::xkb
