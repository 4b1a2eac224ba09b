// The spare keycodes of the keyboard, lent to keysyms that the keymap lacks.
//
// Each spare keycode offers two slots, its plain level and its Shift level, so that 19
// spare keycodes (an Xvfb server's number) hold 38 characters at once. A slot keeps its
// keysym after use: a character typed again soon finds it bound and costs no keymap
// change. When every slot is taken, the one whose keysym the text needs again furthest
// ahead (or never) is given a new keysym, among equals the one used longest ago. No
// slot is ever emptied here; the owner empties them all at once when typing has been
// idle for a while (see X11Keyboard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "actuate/input/xkb/keymap.h"

namespace orv::actuate::xkb {

// The keysyms of one keycode's two levels, as they are bound on the server.
struct KeycodeLevels {
    Keycode keycode = 0;
    Keysym plain = NO_SYMBOL;
    Keysym shifted = NO_SYMBOL;
    bool operator==(const KeycodeLevels&) const = default;
};

class SpareKeySlots {
  public:
    // Offers the slots of these keycodes. Bindings of keycodes still offered are kept,
    // the others forgotten.
    void offer(const std::vector<Keycode>& keycodes);
    // Forgets every binding (after the keycodes were emptied, or the server changed).
    void clear();

    std::size_t size() const { return slots_.size(); }
    bool anyBound() const;

    // The slot bound to the keysym.
    std::optional<std::size_t> find(Keysym keysym) const;
    // A slot for a new keysym: a free one (plain levels first), else, of those not in
    // `busy`, the one with the largest `nextUse` (by slot: how far ahead its keysym is
    // needed again; missing entries count as never), among equals the one used longest
    // ago; nothing when every slot is busy.
    std::optional<std::size_t> pick(const std::vector<std::size_t>& busy,
                                    const std::vector<std::size_t>& nextUse = {}) const;
    // Binds the slot; true when this replaces another keysym.
    bool bind(std::size_t slot, Keysym keysym);
    // Records a press of the slot (for the least-recently-used order).
    void use(std::size_t slot);

    // The keysym bound to the slot (NO_SYMBOL when free).
    Keysym keysym(std::size_t slot) const { return slots_[slot].keysym; }

    KeyStroke stroke(std::size_t slot) const;
    // The levels to send for a keycode. A free Shift level repeats the plain
    // keysym: a lone keysym would let the server derive the Shift level from its case,
    // turning a lone "É" into an "é" key.
    KeycodeLevels levelsOf(Keycode keycode) const;
    // The keycodes with a bound slot.
    std::vector<Keycode> boundKeycodes() const;

  private:
    struct Slot {
        Keycode keycode = 0;
        bool shift = false;
        Keysym keysym = NO_SYMBOL;
        std::uint64_t lastUse = 0;
    };
    std::optional<std::size_t> slotOf(Keycode keycode, bool shift) const;

    std::vector<Slot> slots_;  // every plain level, then every Shift level
    std::uint64_t uses_ = 0;
};

}  // namespace orv::actuate::xkb
