#include "actuate/input/xkb/keymap.h"

#include <utility>

#include "actuate/input/xkb/keysym_text.h"

namespace orv::actuate::xkb {

int KeyboardMapping::keycodeCount() const {
    return keysymsPerKeycode == 0 ? 0 : int(keysyms.size() / keysymsPerKeycode);
}

Keysym KeyboardMapping::at(Keycode keycode, int column) const {
    if (keycode < minKeycode || column < 0 || column >= keysymsPerKeycode) {
        return NO_SYMBOL;
    }
    const std::size_t index = std::size_t(keycode - minKeycode) * keysymsPerKeycode + column;
    return index < keysyms.size() ? keysyms[index] : NO_SYMBOL;
}

Keymap::Keymap(KeyboardMapping mapping) : mapping_(std::move(mapping)) {
    const int count = mapping_.keycodeCount();
    for (int i = 0; i < count; ++i) {
        const auto keycode = Keycode(mapping_.minKeycode + i);
        bool anySymbol = false;
        for (int column = 0; column < mapping_.keysymsPerKeycode; ++column) {
            const Keysym keysym = mapping_.at(keycode, column);
            anySymbol = anySymbol || keysym != NO_SYMBOL;
            if (!shift_ && (keysym == XK_Shift_L || keysym == XK_Shift_R)) {
                shift_ = keycode;
            }
            if (!level3_ && keysym == XK_ISO_Level3_Shift) {
                level3_ = keycode;
            }
        }
        if (!anySymbol) {
            spare_.push_back(keycode);
        }
    }
    // Lower levels first, then lower keycodes: the simplest stroke wins.
    for (int column : {0, 1, 4, 5}) {
        for (int i = 0; i < count; ++i) {
            const auto keycode = Keycode(mapping_.minKeycode + i);
            const auto stroke = strokeForColumn(keycode, column);
            if (!stroke) {
                continue;
            }
            const Keysym keysym = mapping_.at(keycode, column);
            byKeysym_.try_emplace(keysym, *stroke);
            if (const auto c = characterOfKeysym(keysym)) {
                byCharacter_.try_emplace(*c, *stroke);
            }
        }
    }
}

std::optional<KeyStroke> Keymap::strokeForColumn(Keycode keycode, int column) const {
    if (mapping_.at(keycode, column) == NO_SYMBOL) {
        return std::nullopt;
    }
    const bool shift = column == 1 || column == 5;
    const bool level3 = column >= 4;
    if ((shift && !shift_) || (level3 && !level3_)) {
        return std::nullopt;
    }
    return KeyStroke{keycode, shift, level3};
}

std::optional<KeyStroke> Keymap::strokeForKeysym(Keysym keysym) const {
    const auto it = byKeysym_.find(keysym);
    return it == byKeysym_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<KeyStroke> Keymap::strokeForCharacter(char32_t c) const {
    const auto it = byCharacter_.find(c);
    return it == byCharacter_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<Keycode> Keymap::keycodeOf(Keysym keysym) const {
    // A key that gives the keysym unshifted is the key that is that keysym.
    const int count = mapping_.keycodeCount();
    for (int column = 0; column < mapping_.keysymsPerKeycode; ++column) {
        for (int i = 0; i < count; ++i) {
            const auto keycode = Keycode(mapping_.minKeycode + i);
            if (mapping_.at(keycode, column) == keysym) {
                return keycode;
            }
        }
    }
    return std::nullopt;
}

}  // namespace orv::actuate::xkb
