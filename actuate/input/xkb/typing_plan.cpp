#include "actuate/input/xkb/typing_plan.h"

#include <algorithm>
#include <limits>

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

constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();

void noteChanged(std::vector<Keycode>& changed, Keycode keycode) {
    if (std::find(changed.begin(), changed.end(), keycode) == changed.end()) {
        changed.push_back(keycode);
    }
}

// Binds keysyms of the text ahead into slots the step does not press (see planStep).
void bindAhead(const TextAhead& ahead, const TypingStep& step, SpareKeySlots& slots,
               std::vector<Keycode>& changed, std::vector<std::size_t>& replaced) {
    auto nextUse = [&](Keysym keysym) {
        const auto it = std::find(ahead.keysyms.begin(), ahead.keysyms.end(), keysym);
        return it == ahead.keysyms.end() ? NEVER : std::size_t(it - ahead.keysyms.begin());
    };
    std::vector<std::size_t> comesBack(slots.size());
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        comesBack[slot] = slots.keysym(slot) == NO_SYMBOL ? NEVER : nextUse(slots.keysym(slot));
    }
    for (std::size_t at = 0; at < ahead.keysyms.size(); ++at) {
        const Keysym keysym = ahead.keysyms[at];
        if (slots.find(keysym)) {
            continue;
        }
        std::optional<std::size_t> target;
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            const bool pressedNow =
                std::find(step.used.begin(), step.used.end(), slot) != step.used.end();
            const bool settled = slot < ahead.settled.size() && ahead.settled[slot];
            if (pressedNow || (slots.keysym(slot) != NO_SYMBOL && !settled) ||
                comesBack[slot] <= at) {
                continue;
            }
            if (slots.keysym(slot) == NO_SYMBOL) {
                target = slot;
                break;
            }
            if (!target || comesBack[slot] > comesBack[*target]) {
                target = slot;
            }
        }
        if (!target) {
            return;
        }
        if (slots.bind(*target, keysym) &&
            std::find(replaced.begin(), replaced.end(), *target) == replaced.end()) {
            replaced.push_back(*target);
        }
        slots.use(*target);  // kept from the least-recently-used choice until it is typed
        comesBack[*target] = at;
        noteChanged(changed, slots.stroke(*target).keycode);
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
