// A small core keyboard mapping in the layout an XKB server sends: six columns per
// keycode (two levels of group 1, two of group 2, levels 3 and 4 of group 1).
#pragma once

#include <initializer_list>

#include "actuate/input/xkb/keymap.h"

namespace orv::actuate::xkb {

inline constexpr Keycode kKeyA = 10, kKey1 = 11, kKey8 = 12, kKeyQ = 13, kKeyE = 14,
                         kKeyReturn = 15, kKeyShift = 16, kKeyLevel3 = 17, kKeyCapsLock = 18,
                         kKeyKpMultiply = 19, kSpare1 = 20, kShiftedOnly = 21, kSpare2 = 22,
                         kKeySuper = 23;

inline KeyboardMapping testMapping() {
    KeyboardMapping mapping;
    mapping.minKeycode = kKeyA;
    mapping.keysymsPerKeycode = 6;
    auto key = [&](std::initializer_list<Keysym> columns) {
        std::size_t n = 0;
        for (Keysym keysym : columns) {
            mapping.keysyms.push_back(keysym);
            ++n;
        }
        for (; n < 6; ++n) {
            mapping.keysyms.push_back(NO_SYMBOL);
        }
    };
    key({'a', 'A', 'a', 'A'});
    key({'1', '!', '1', '!'});
    key({'8', '*', '8', '*'});
    key({'q', 'Q', 'q', 'Q', '@', 0x10003a9});  // level 4: U+03A9 as a Unicode keysym
    key({'e', 'E', 'e', 'E', 0x20ac});          // level 3: EuroSign
    key({XK_Return});
    key({XK_Shift_L});
    key({XK_ISO_Level3_Shift});
    key({XK_Caps_Lock});
    key({XK_KP_Multiply});
    key({});
    key({NO_SYMBOL, XK_Super_L});
    key({});
    key({XK_Super_L});
    return mapping;
}

inline Keymap testKeymap() {
    return Keymap(testMapping());
}

// The test mapping with every `from` keysym replaced by `to`.
inline KeyboardMapping testMappingWith(Keysym from, Keysym to) {
    KeyboardMapping mapping = testMapping();
    for (auto& keysym : mapping.keysyms) {
        if (keysym == from) {
            keysym = to;
        }
    }
    return mapping;
}

}  // namespace orv::actuate::xkb
