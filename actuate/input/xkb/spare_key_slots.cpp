#include "actuate/input/xkb/spare_key_slots.h"

#include <algorithm>

namespace orv::actuate::xkb {

void SpareKeySlots::offer(const std::vector<Keycode>& keycodes) {
    std::vector<Slot> slots;
    for (const bool shift : {false, true}) {
        for (const Keycode keycode : keycodes) {
            const auto old = slotOf(keycode, shift);
            slots.push_back(old ? slots_[*old] : Slot{keycode, shift});
        }
    }
    slots_ = std::move(slots);
}

void SpareKeySlots::clear() {
    for (Slot& slot : slots_) {
        slot.keysym = NO_SYMBOL;
        slot.lastUse = 0;
    }
}

bool SpareKeySlots::anyBound() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& s) { return s.keysym != NO_SYMBOL; });
}

std::optional<std::size_t> SpareKeySlots::slotOf(Keycode keycode, bool shift) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].keycode == keycode && slots_[i].shift == shift) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> SpareKeySlots::find(Keysym keysym) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].keysym == keysym) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> SpareKeySlots::pick(const std::vector<std::size_t>& busy,
                                               const std::vector<std::size_t>& nextUse) const {
    auto next = [&](std::size_t i) { return i < nextUse.size() ? nextUse[i] : SIZE_MAX; };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].keysym == NO_SYMBOL) {
            return i;
        }
        if (std::find(busy.begin(), busy.end(), i) != busy.end()) {
            continue;
        }
        if (!best || next(i) > next(*best) ||
            (next(i) == next(*best) && slots_[i].lastUse < slots_[*best].lastUse)) {
            best = i;
        }
    }
    return best;
}

bool SpareKeySlots::bind(std::size_t slot, Keysym keysym) {
    const bool replaces = slots_[slot].keysym != NO_SYMBOL;
    slots_[slot].keysym = keysym;
    return replaces;
}

void SpareKeySlots::use(std::size_t slot) {
    slots_[slot].lastUse = ++uses_;
}

KeyStroke SpareKeySlots::stroke(std::size_t slot) const {
    return {slots_[slot].keycode, slots_[slot].shift, false};
}

KeycodeLevels SpareKeySlots::levelsOf(Keycode keycode) const {
    const auto plain = slotOf(keycode, false);
    const auto shifted = slotOf(keycode, true);
    KeycodeLevels levels{keycode};
    levels.plain = plain ? slots_[*plain].keysym : NO_SYMBOL;
    levels.shifted = shifted ? slots_[*shifted].keysym : NO_SYMBOL;
    if (levels.shifted == NO_SYMBOL) {
        levels.shifted = levels.plain;
    }
    return levels;
}

std::vector<Keycode> SpareKeySlots::boundKeycodes() const {
    std::vector<Keycode> keycodes;
    for (const Slot& slot : slots_) {
        if (slot.keysym != NO_SYMBOL &&
            std::find(keycodes.begin(), keycodes.end(), slot.keycode) == keycodes.end()) {
            keycodes.push_back(slot.keycode);
        }
    }
    return keycodes;
}

}  // namespace orv::actuate::xkb
