#include "actuate/input/xkb/typing_plan.h"

#include <algorithm>

#include "actuate/input/xkb/keysym_text.h"

namespace orv::actuate::xkb {

std::vector<KeyNeed> textNeeds(std::u32string_view text, const Keymap& keymap) {
    std::vector<KeyNeed> needs;
    needs.reserve(text.size());
    for (const char32_t c : text) {
        if (isControlCharacter(c)) {
            const auto keysym = keysymForControlCharacter(c);
            if (keysym) {
                needs.push_back({keymap.strokeForKeysym(*keysym), *keysym});
            }
            continue;
        }
        needs.push_back({keymap.strokeForCharacter(c), keysymToBindFor(c)});
    }
    return needs;
}

namespace {

void noteChanged(std::vector<Keycode>& changed, Keycode keycode) {
    if (std::find(changed.begin(), changed.end(), keycode) == changed.end()) {
        changed.push_back(keycode);
    }
}

// Binds keysyms of the text ahead into slots the step does not press (see planStep).
void bindAhead(const TextAhead& ahead, const TypingStep& step, SpareKeySlots& slots,
               std::vector<Keycode>& changed, std::vector<std::size_t>& replaced) {
    auto needed = [&](Keysym keysym) {
        return std::find(ahead.keysyms.begin(), ahead.keysyms.end(), keysym) != ahead.keysyms.end();
    };
    // Free slots first, then settled ones whose keysym the text ahead does not need.
    std::vector<std::size_t> open;
    for (const bool bound : {false, true}) {
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            const bool pressedNow =
                std::find(step.used.begin(), step.used.end(), slot) != step.used.end();
            const bool settled = slot < ahead.settled.size() && ahead.settled[slot];
            const Keysym held = slots.keysym(slot);
            if (!pressedNow && (held != NO_SYMBOL) == bound &&
                (!bound || (settled && !needed(held)))) {
                open.push_back(slot);
            }
        }
    }
    auto next = open.begin();
    for (const Keysym keysym : ahead.keysyms) {
        if (next == open.end()) {
            return;
        }
        if (slots.find(keysym)) {
            continue;
        }
        const std::size_t slot = *next++;
        if (slots.bind(slot, keysym)) {
            replaced.push_back(slot);
        }
        slots.use(slot);  // kept from the least-recently-used choice until it is typed
        noteChanged(changed, slots.stroke(slot).keycode);
    }
}

}  // namespace

TypingStep planStep(const std::vector<KeyNeed>& needs, std::size_t& pos, SpareKeySlots& slots,
                    const TextAhead& ahead) {
    TypingStep step;
    std::vector<Keycode> changed;
    for (; pos < needs.size(); ++pos) {
        const KeyNeed& need = needs[pos];
        if (need.stroke) {
            step.strokes.push_back(*need.stroke);
            continue;
        }
        if (slots.size() == 0) {
            continue;
        }
        auto slot = slots.find(need.keysym);
        if (!slot) {
            // A slot pressed in this step keeps its keysym until the step is typed.
            slot = slots.pick(step.used);
            if (!slot) {
                break;
            }
            if (slots.bind(*slot, need.keysym)) {
                step.replaced.push_back(*slot);
            }
            noteChanged(changed, slots.stroke(*slot).keycode);
        }
        slots.use(*slot);
        if (std::find(step.used.begin(), step.used.end(), *slot) == step.used.end()) {
            step.used.push_back(*slot);
        }
        step.strokes.push_back(slots.stroke(*slot));
    }
    if (!changed.empty() && pos == needs.size()) {
        bindAhead(ahead, step, slots, changed, step.replaced);
    }
    for (const Keycode keycode : changed) {
        step.changes.push_back(slots.levelsOf(keycode));
    }
    return step;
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

}  // namespace orv::actuate::xkb
