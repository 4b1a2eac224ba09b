#include "actuate/input/xkb/typing_plan.h"

#include <algorithm>
#include <cstdint>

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

// The keysyms still to be bound for, in order: those of the needs from `pos` on, then
// those of the text ahead.
std::vector<Keysym> futureKeysyms(const std::vector<KeyNeed>& needs, std::size_t pos,
                                  const TextAhead& ahead) {
    std::vector<Keysym> future;
    for (std::size_t i = pos; i < needs.size(); ++i) {
        if (!needs[i].stroke) {
            future.push_back(needs[i].keysym);
        }
    }
    future.insert(future.end(), ahead.keysyms.begin(), ahead.keysyms.end());
    return future;
}

// By slot: how far from future[from] its keysym is needed next (SIZE_MAX: never).
std::vector<std::size_t> nextUses(const SpareKeySlots& slots, const std::vector<Keysym>& future,
                                  std::size_t from) {
    std::vector<std::size_t> next(slots.size(), SIZE_MAX);
    for (std::size_t i = future.size(); i-- > from;) {
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            if (slots.keysym(slot) == future[i]) {
                next[slot] = i - from;
            }
        }
    }
    return next;
}

// Binds keysyms of the text ahead, soonest needed first, into slots the step does not
// press that are free or settled: a settled slot gives up its keysym only when that is
// needed again later than the one it takes (or never), so that every slot holds the
// keysyms needed soonest and the text goes as far as it can before the next change.
void bindAhead(const TextAhead& ahead, const TypingStep& step, SpareKeySlots& slots,
               std::vector<Keycode>& changed, std::vector<std::size_t>& replaced) {
    std::vector<std::size_t> open;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        const bool pressedNow =
            std::find(step.used.begin(), step.used.end(), slot) != step.used.end();
        const bool settled = slot < ahead.settled.size() && ahead.settled[slot];
        if (!pressedNow && (slots.keysym(slot) == NO_SYMBOL || settled)) {
            open.push_back(slot);
        }
    }
    const std::vector<std::size_t> next = nextUses(slots, ahead.keysyms, 0);
    for (std::size_t at = 0; at < ahead.keysyms.size() && !open.empty(); ++at) {
        const Keysym keysym = ahead.keysyms[at];
        if (slots.find(keysym)) {
            continue;
        }
        // Free first, then the keysym needed again furthest ahead.
        auto best = open.begin();
        for (auto it = open.begin(); it != open.end(); ++it) {
            const bool free = slots.keysym(*it) == NO_SYMBOL;
            const bool bestFree = slots.keysym(*best) == NO_SYMBOL;
            if ((free && !bestFree) || (free == bestFree && next[*it] > next[*best])) {
                best = it;
            }
        }
        const std::size_t slot = *best;
        if (slots.keysym(slot) != NO_SYMBOL && next[slot] <= at) {
            return;  // every open slot holds a keysym needed sooner than this one
        }
        open.erase(best);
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
    const std::vector<Keysym> future = futureKeysyms(needs, pos, ahead);
    std::size_t futureAt = 0;  // future[futureAt] is the keysym of the next need for one
    for (; pos < needs.size(); ++pos) {
        const KeyNeed& need = needs[pos];
        if (need.stroke) {
            step.strokes.push_back(*need.stroke);
            continue;
        }
        if (slots.size() == 0) {
            continue;
        }
        ++futureAt;
        auto slot = slots.find(need.keysym);
        if (!slot) {
            // A slot pressed in this step keeps its keysym until the step is typed; of
            // the others, the one whose keysym is needed again furthest ahead is taken.
            slot = slots.pick(step.used, nextUses(slots, future, futureAt));
            if (!slot) {
                --futureAt;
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
