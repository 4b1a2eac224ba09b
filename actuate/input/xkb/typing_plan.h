// Typing on an X keyboard: which keys to press, and which spare-key slots to bind to
// which keysyms first.
//
// Characters the current keymap produces are typed with their own key and shift level.
// Every other character needs a spare-key slot bound to its keysym (SpareKeySlots).
// Binding changes the keymap, which every client then re-reads, and a client reads a
// key with the keymap it holds when it gets to the key: so a step binds all the slots
// it needs in one change, then types, and never changes a slot it presses itself. A
// text with more new characters than there are slots free takes several steps.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actuate/input/xkb/keymap.h"
#include "actuate/input/xkb/spare_key_slots.h"

namespace orv::actuate::xkb {

// What one character or key needs: a stroke of the keymap, or a slot for a keysym.
struct KeyNeed {
    std::optional<KeyStroke> stroke;
    Keysym keysym = NO_SYMBOL;
};

// The needs of a text. Control characters with a key of their own (line feed, tab, ...)
// press that key; other control characters are left out.
std::vector<KeyNeed> textNeeds(std::u32string_view text, const Keymap& keymap);

struct TypingStep {
    std::vector<KeycodeLevels> changes;  // keycodes to bind before the strokes
    std::vector<std::size_t> replaced;   // slots that held another keysym until now
    std::vector<std::size_t> used;       // slots the strokes press
    std::vector<KeyStroke> strokes;
};

// What comes after the needs being planned: the keysyms later text will need slots for,
// in order, and the slots that may be given another keysym without waiting (the client
// has read their last press).
struct TextAhead {
    std::vector<Keysym> keysyms;
    std::vector<bool> settled;  // by slot
};

// The next step from needs[pos], advancing pos past the needs it covers (at least one
// while any is left). Without any slot, needs for keysyms are left out.
//
// A new keysym takes a free slot, else the slot not pressed in the step whose keysym the
// rest of the needs and the text ahead need again furthest ahead (or never).
//
// Every keymap change costs each client a fresh fetch of the keymap and a rebuild of its
// key tables at its next key, so a step that changes the keymap anyway and reaches the
// end of the needs also binds keysyms of the text ahead, soonest needed first: into free
// slots, then into settled ones whose keysym is needed again later than the one it
// takes. Every slot then holds keysyms needed soon, and a text with more distinct
// keysyms than slots changes the keymap a few times per pass through them, not at
// nearly every chunk.
TypingStep planStep(const std::vector<KeyNeed>& needs, std::size_t& pos, SpareKeySlots& slots,
                    const TextAhead& ahead = {});

// The characters of UTF-16 text; an unpaired surrogate is dropped.
std::u32string codePoints(std::u16string_view units);

}  // namespace orv::actuate::xkb
