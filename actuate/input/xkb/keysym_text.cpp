#include "actuate/input/xkb/keysym_text.h"

#include <xkbcommon/xkbcommon.h>

namespace orv::actuate::xkb {

std::optional<char32_t> characterOfKeysym(Keysym keysym) {
    // 0xfe00-0xffff are the keyboard (function, keypad, modifier, dead key) keysyms.
    if (keysym == 0 || (keysym >= 0xfe00 && keysym <= 0xffff)) {
        return std::nullopt;
    }
    const char32_t c = xkb_keysym_to_utf32(keysym);
    if (c == 0 || isControlCharacter(c)) {
        return std::nullopt;
    }
    return c;
}

std::optional<Keysym> keysymForControlCharacter(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\r':
            return XK_Return;
        case U'\t':
            return XK_Tab;
        case U'\b':
            return XK_BackSpace;
        case 0x1b:
            return XK_Escape;
        case 0x7f:
            return XK_Delete;
        default:
            return std::nullopt;
    }
}

bool isControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

Keysym keysymToBindFor(char32_t c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) {
        return Keysym(c);
    }
    return 0x1000000 + Keysym(c);
}

}  // namespace orv::actuate::xkb
