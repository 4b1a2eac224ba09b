// Typing a string on an X keyboard: which keys to press, and which spare keycodes to
// bind to which keysyms first.
//
// Characters the current keymap produces are typed with their own key and shift level.
// Every other character needs a spare keycode bound to its keysym. Binding changes the
// keymap, and every client re-reads the keymap after a change, which is slow and must
// settle before a key is pressed; so all the characters of a string that need a binding
// share one change, and only a string with more such characters than there are spare
// keycodes is cut into several batches.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actuate/input/x11/keymap.h"

namespace orv::actuate::x11 {

struct Binding {
    Keycode keycode = 0;
    Keysym keysym = NO_SYMBOL;
    bool operator==(const Binding&) const = default;
};

// One keymap change (possibly none) and the strokes typed while it is in force.
struct TypingBatch {
    std::vector<Binding> bindings;
    std::vector<KeyStroke> strokes;
    bool operator==(const TypingBatch&) const = default;
};

// The batches that type `text` on `keymap`, in order. Control characters with a key of
// their own (line feed, tab, ...) press that key; other control characters and, when
// the keymap has no spare keycode, characters it cannot produce are left out.
std::vector<TypingBatch> planTyping(std::u32string_view text, const Keymap& keymap);

// The characters of UTF-16 text; an unpaired surrogate is dropped.
std::u32string codePoints(std::u16string_view units);

}  // namespace orv::actuate::x11
