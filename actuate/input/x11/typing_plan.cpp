#include "actuate/input/x11/typing_plan.h"

#include <optional>
#include <unordered_map>

#include "actuate/input/x11/keysym_text.h"

namespace orv::actuate::x11 {

namespace {

// What one character needs: an existing stroke, or a keysym to bind.
struct Need {
    std::optional<KeyStroke> stroke;
    Keysym bind = NO_SYMBOL;
};

std::optional<Need> needFor(char32_t c, const Keymap& keymap) {
    if (isControlCharacter(c)) {
        const auto keysym = keysymForControlCharacter(c);
        if (!keysym) {
            return std::nullopt;
        }
        if (const auto stroke = keymap.strokeForKeysym(*keysym)) {
            return Need{stroke};
        }
        return Need{std::nullopt, *keysym};
    }
    if (const auto stroke = keymap.strokeForCharacter(c)) {
        return Need{stroke};
    }
    return Need{std::nullopt, keysymToBindFor(c)};
}

}  // namespace

std::vector<TypingBatch> planTyping(std::u32string_view text, const Keymap& keymap) {
    const auto& spare = keymap.spareKeycodes();
    std::vector<TypingBatch> batches;
    std::unordered_map<Keysym, Keycode> bound;  // bindings of the last batch
    for (const char32_t c : text) {
        const auto need = needFor(c, keymap);
        if (!need) {
            continue;
        }
        if (batches.empty()) {
            batches.emplace_back();
        }
        if (need->stroke) {
            batches.back().strokes.push_back(*need->stroke);
            continue;
        }
        if (spare.empty()) {
            continue;
        }
        auto it = bound.find(need->bind);
        if (it == bound.end()) {
            if (bound.size() == spare.size()) {
                batches.emplace_back();
                bound.clear();
            }
            const Keycode keycode = spare[bound.size()];
            it = bound.emplace(need->bind, keycode).first;
            batches.back().bindings.push_back({keycode, need->bind});
        }
        batches.back().strokes.push_back({it->second, false, false});
    }
    return batches;
}

std::u32string codePoints(std::u16string_view units) {
    std::u32string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xd800 && u <= 0xdbff) {
            if (i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
                out.push_back(0x10000 + ((char32_t(u) - 0xd800) << 10) +
                              (char32_t(units[i + 1]) - 0xdc00));
                ++i;
            }
            continue;
        }
        if (u >= 0xdc00 && u <= 0xdfff) {
            continue;
        }
        out.push_back(u);
    }
    return out;
}

}  // namespace orv::actuate::x11
