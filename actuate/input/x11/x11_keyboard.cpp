#include "actuate/input/x11/x11_keyboard.h"

#include <algorithm>
#include <cstdlib>

#include <xcb/xtest.h>

#include "actuate/input/xkb/mac_key_table.h"

namespace orv::actuate::x11 {

namespace {

void fakeKey(xcb_connection_t* c, Keycode keycode, bool press) {
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

}  // namespace

X11Keyboard::~X11Keyboard() {
    if (!restorer_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(x_.mutex());
        stopping_ = true;
    }
    wake_.notify_all();
    restorer_.join();
}

std::optional<KeyboardMapping> X11Keyboard::readMapping(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto reply = x_.waitReply(xcb_get_keyboard_mapping_reply,
                                    xcb_get_keyboard_mapping(c, setup->min_keycode, count));
    if (!reply) {
        x_.check();
        return std::nullopt;
    }
    KeyboardMapping mapping;
    mapping.minKeycode = setup->min_keycode;
    mapping.keysymsPerKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    mapping.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return mapping;
}

std::optional<X11Keyboard::Session> X11Keyboard::open() {
    xcb_connection_t* c = x_.get();
    if (!c) {
        return std::nullopt;
    }
    auto mapping = readMapping(c);
    if (!mapping) {
        return std::nullopt;
    }
    if (slotsGeneration_ != x_.generation()) {
        // A new server session: whatever we bound before is gone with the old one.
        slots_.clear();
        lastPress_.clear();
        pings_.reset();
        slotsGeneration_ = x_.generation();
    }
    // Keycodes we lent out and that still hold what we bound count as spare: their
    // slots are ours to reuse. One that someone else rebound meanwhile is theirs.
    for (const Keycode keycode : slots_.boundKeycodes()) {
        const KeycodeLevels ours = slots_.levelsOf(keycode);
        if (mapping->at(keycode, 0) == ours.plain && mapping->at(keycode, 1) == ours.shifted &&
            mapping->keysymsPerKeycode > 0) {
            const std::size_t first =
                std::size_t(keycode - mapping->minKeycode) * mapping->keysymsPerKeycode;
            std::fill_n(mapping->keysyms.begin() + first, mapping->keysymsPerKeycode, NO_SYMBOL);
        }
    }
    Keymap keymap(std::move(*mapping));
    slots_.offer(keymap.spareKeycodes());
    return Session{c, std::move(keymap)};
}

bool X11Keyboard::lockActive(xcb_connection_t* c) {
    const auto reply = x_.waitReply(xcb_query_pointer_reply, xcb_query_pointer(c, x_.root()));
    if (!reply) {
        x_.check();
        return false;
    }
    return (reply->mask & XCB_MOD_MASK_LOCK) != 0;
}

void X11Keyboard::tapKey(xcb_connection_t* c, Keycode keycode) {
    fakeKey(c, keycode, true);
    fakeKey(c, keycode, false);
}

void X11Keyboard::pressStrokes(xcb_connection_t* c, const Keymap& keymap,
                               const std::vector<KeyStroke>& strokes) {
    // Shift and the third-level shift stay down through consecutive strokes that need
    // them, as a typist holds Shift through "ABC": every modifier press and release is
    // one more key event for the client, as dear to handle as a character's.
    const auto shift = keymap.shiftKeycode();
    const auto level3 = keymap.level3Keycode();
    bool shiftDown = false;
    bool level3Down = false;
    auto hold = [&](std::optional<Keycode> keycode, bool& down, bool wanted) {
        if (keycode && down != wanted) {
            fakeKey(c, *keycode, wanted);
            down = wanted;
        }
    };
    for (const KeyStroke& stroke : strokes) {
        hold(level3, level3Down, stroke.level3);
        hold(shift, shiftDown, stroke.shift);
        tapKey(c, stroke.keycode);
    }
    hold(level3, level3Down, false);
    hold(shift, shiftDown, false);
}

void X11Keyboard::awaitRead(Clock::time_point lastPress) {
    if (pings_.readBefore(lastPress)) {
        return;
    }
    // A client that answers pings is waited for as long as it takes, within
    // CLIENT_READ_BOUND: its lag grows with the work each key costs it, and a key it
    // reads after the rebinding comes out as the new keysym. One that lately let a
    // ping go unanswered, or takes no part in the protocol, gets KEY_READ_HOLD.
    const auto now = Clock::now();
    const auto held = lastPress + KEY_READ_HOLD;
    const bool trusted = !pingUnansweredAt_ || now - *pingUnansweredAt_ > CLIENT_READ_BOUND;
    const auto bound = trusted ? CLIENT_READ_BOUND
                               : std::chrono::duration_cast<std::chrono::milliseconds>(held - now);
    if (bound.count() > 0 && pings_.awaitReadBefore(lastPress, bound)) {
        return;
    }
    if (bound.count() > 0) {
        pingUnansweredAt_ = Clock::now();
    }
    std::this_thread::sleep_until(held);
}

bool X11Keyboard::prepareStep(xcb_connection_t* c, const TypingStep& step) {
    // A slot given a new keysym must not be changed under a client still to read its
    // last press.
    std::optional<Clock::time_point> lastPress;
    for (const std::size_t slot : step.replaced) {
        if (const auto it = lastPress_.find(slot); it != lastPress_.end()) {
            lastPress = std::max(lastPress.value_or(it->second), it->second);
        }
    }
    if (lastPress) {
        awaitRead(*lastPress);
    }
    if (step.changes.empty()) {
        return true;
    }
    keySyms_.write(x_, c, step.changes);
    return x_.sync();
}

TextAhead X11Keyboard::textAhead(const Keymap& keymap, std::u32string_view after) const {
    TextAhead ahead;
    for (const KeyNeed& need : textNeeds(after.substr(0, AHEAD_LIMIT), keymap)) {
        if (!need.stroke) {
            ahead.keysyms.push_back(need.keysym);
        }
    }
    ahead.settled.resize(slots_.size());
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        const auto it = lastPress_.find(slot);
        ahead.settled[slot] = it == lastPress_.end() || pings_.readBefore(it->second);
    }
    return ahead;
}

bool X11Keyboard::typeNeeds(xcb_connection_t* c, const Keymap& keymap,
                            const std::vector<KeyNeed>& needs, std::u32string_view after) {
    std::size_t pos = 0;
    while (pos < needs.size()) {
        const TypingStep step = planStep(needs, pos, slots_, textAhead(keymap, after));
        if (!prepareStep(c, step)) {
            return false;
        }
        pressStrokes(c, keymap, step.strokes);
        x_.flush();
        const auto now = Clock::now();
        for (const std::size_t slot : step.used) {
            lastPress_[slot] = now;
        }
        if (!step.used.empty()) {
            // Asked now, answered once the client has read these keys: a later step
            // that rebinds one of their slots waits for this answer only.
            pings_.send();
            scheduleRestore();
        }
        if (!x_.check()) {
            return false;
        }
    }
    return true;
}

void X11Keyboard::expectText(std::u16string_view units) {
    announced_.expect(units);
}

void X11Keyboard::type(std::u16string_view units) {
    const std::u32string text = codePoints(units);
    if (text.empty()) {
        return;
    }
    const std::u32string_view after = announced_.after(text);
    const auto session = open();
    if (!session) {
        return;
    }
    xcb_connection_t* c = session->connection;
    const Keymap& keymap = session->keymap;
    // Caps Lock would change the case of the typed letters: it is undone for the
    // string and put back afterwards.
    const auto capsLock = keymap.keycodeOf(XK_Caps_Lock);
    const bool lockToggled = capsLock && lockActive(c);
    if (lockToggled) {
        tapKey(c, *capsLock);
    }
    if (typeNeeds(c, keymap, textNeeds(text, keymap), after) && lockToggled) {
        tapKey(c, *capsLock);
        x_.flush();
    }
}

void X11Keyboard::keyDown(std::uint16_t virtualKey, std::uint64_t macFlags) {
    keyUp(virtualKey);  // a key already down is released first, as a keyboard would
    const auto keysym = keysymForMacKeyCode(virtualKey);
    if (!keysym) {
        return;
    }
    const auto session = open();
    if (!session) {
        return;
    }
    xcb_connection_t* c = session->connection;
    const Keymap& keymap = session->keymap;
    auto stroke = keymap.strokeForKeysym(*keysym);
    if (const auto keycode = keymap.keycodeOf(*keysym); !stroke && keycode) {
        stroke = KeyStroke{*keycode};
    }
    if (!stroke) {
        // A key this keymap lacks (F20, say): a spare-key slot stands in for it.
        std::size_t pos = 0;
        const TypingStep step = planStep({KeyNeed{std::nullopt, *keysym}}, pos, slots_);
        if (step.strokes.empty() || !prepareStep(c, step)) {
            return;
        }
        stroke = step.strokes.front();
        for (const std::size_t slot : step.used) {
            lastPress_[slot] = Clock::now();
        }
        scheduleRestore();
    }
    HeldKey key{stroke->keycode};
    auto hold = [&](std::optional<Keycode> keycode) {
        if (keycode && *keycode != key.keycode &&
            std::find(key.modifiers.begin(), key.modifiers.end(), *keycode) ==
                key.modifiers.end()) {
            key.modifiers.push_back(*keycode);
        }
    };
    for (const Keysym modifier : heldModifierKeysyms(macFlags)) {
        hold(keymap.keycodeOf(modifier));
    }
    if (stroke->shift) {
        hold(keymap.shiftKeycode());
    }
    if (stroke->level3) {
        hold(keymap.level3Keycode());
    }
    // Caps Lock is a lock: the key sees it on exactly when the mask says so.
    const auto capsLock = keymap.keycodeOf(XK_Caps_Lock);
    const bool wantLock = (macFlags & MAC_CAPS_LOCK) != 0;
    if (capsLock && *capsLock != key.keycode && wantLock != lockActive(c)) {
        tapKey(c, *capsLock);
        key.lockToggled = true;
    }
    for (const Keycode modifier : key.modifiers) {
        fakeKey(c, modifier, true);
    }
    fakeKey(c, key.keycode, true);
    x_.flush();
    held_[virtualKey] = std::move(key);
}

void X11Keyboard::keyUp(std::uint16_t virtualKey) {
    const auto it = held_.find(virtualKey);
    if (it == held_.end()) {
        return;
    }
    const HeldKey key = std::move(it->second);
    held_.erase(it);
    xcb_connection_t* c = x_.get();
    if (!c) {
        return;
    }
    fakeKey(c, key.keycode, false);
    for (auto m = key.modifiers.rbegin(); m != key.modifiers.rend(); ++m) {
        fakeKey(c, *m, false);
    }
    if (slots_.anyBound()) {
        scheduleRestore();  // the hold counts from the key's release
    }
    if (key.lockToggled) {
        if (const auto mapping = readMapping(c)) {
            if (const auto capsLock = Keymap(*mapping).keycodeOf(XK_Caps_Lock)) {
                tapKey(c, *capsLock);
            }
        }
    }
    x_.flush();
}

void X11Keyboard::scheduleRestore() {
    lastSlotPress_ = Clock::now();
    restoreAt_ = lastSlotPress_ + RESTORE_IDLE;
    if (!restorer_.joinable()) {
        restorer_ = std::thread([this] { restorerLoop(); });
    }
    wake_.notify_all();
}

void X11Keyboard::restoreNow() {
    SigpipeBlock block;
    if (slots_.anyBound() && slotsGeneration_ == x_.generation()) {
        awaitRead(lastSlotPress_);
    }
    xcb_connection_t* c = x_.get();
    if (c && slotsGeneration_ == x_.generation()) {
        std::vector<KeycodeLevels> empty;
        for (const Keycode keycode : slots_.boundKeycodes()) {
            empty.push_back({keycode, NO_SYMBOL, NO_SYMBOL});
        }
        keySyms_.write(x_, c, empty);
        x_.flush();
    }
    slots_.clear();
    lastPress_.clear();
    pings_.reset();
}

void X11Keyboard::restorerLoop() {
    std::unique_lock lock(x_.mutex());
    for (;;) {
        if (!restoreAt_) {
            if (stopping_) {
                return;
            }
            wake_.wait(lock);
            continue;
        }
        // When stopping, the last keys typed still get their hold.
        const auto due =
            stopping_ ? std::min(*restoreAt_, lastSlotPress_ + KEY_READ_HOLD) : *restoreAt_;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        restoreAt_.reset();
        restoreNow();
    }
}

}  // namespace orv::actuate::x11
