#include "actuate/input/x11/x11_keyboard.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <xcb/xtest.h>

#include "actuate/input/x11/mac_key_table.h"

namespace orv::actuate::x11 {

namespace {

void fakeKey(xcb_connection_t* c, Keycode keycode, bool press) {
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

}  // namespace

std::optional<X11Keyboard::Session> X11Keyboard::open() {
    xcb_connection_t* c = x_.get();
    if (!c) {
        return std::nullopt;
    }
    auto keymap = readKeymap(c);
    if (!keymap) {
        return std::nullopt;
    }
    return Session{c, std::move(*keymap)};
}

std::optional<Keymap> X11Keyboard::readKeymap(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (!reply) {
        x_.check();
        return std::nullopt;
    }
    KeyboardMapping mapping;
    mapping.minKeycode = setup->min_keycode;
    mapping.keysymsPerKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    mapping.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
    return Keymap(std::move(mapping));
}

bool X11Keyboard::lockActive(xcb_connection_t* c) {
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, x_.root()), nullptr);
    if (!reply) {
        x_.check();
        return false;
    }
    const bool active = (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    std::free(reply);
    return active;
}

void X11Keyboard::tapKey(xcb_connection_t* c, Keycode keycode) {
    fakeKey(c, keycode, true);
    fakeKey(c, keycode, false);
}

void X11Keyboard::bind(xcb_connection_t* c, const std::vector<Binding>& bindings, bool restore) {
    // One request per keycode, all sent before a single round trip: spare keycodes are
    // scattered, and rewriting the keys between them through the core protocol would
    // make the server recompute their XKB types and actions.
    for (const Binding& binding : bindings) {
        const Keysym keysym = restore ? NO_SYMBOL : binding.keysym;
        // The keysym on both levels, so that Shift or Caps Lock cannot change its case.
        const xcb_keysym_t levels[2] = {keysym, keysym};
        xcb_change_keyboard_mapping(c, 1, binding.keycode, 2, levels);
    }
}

bool X11Keyboard::bindAndSettle(xcb_connection_t* c, const std::vector<Binding>& bindings) {
    if (bindings.empty()) {
        return true;
    }
    bind(c, bindings, false);
    if (!x_.sync()) {
        return false;
    }
    std::this_thread::sleep_for(KEYMAP_SETTLE_WAIT);
    return true;
}

void X11Keyboard::restoreWhenRead(xcb_connection_t* c, const std::vector<Binding>& bindings) {
    if (bindings.empty() || !x_.sync()) {
        return;
    }
    std::this_thread::sleep_for(RESTORE_WAIT);
    bind(c, bindings, true);
}

void X11Keyboard::typeBatch(xcb_connection_t* c, const Keymap& keymap, const TypingBatch& batch) {
    if (!bindAndSettle(c, batch.bindings)) {
        return;
    }
    for (const KeyStroke& stroke : batch.strokes) {
        const auto shift = stroke.shift ? keymap.shiftKeycode() : std::nullopt;
        const auto level3 = stroke.level3 ? keymap.level3Keycode() : std::nullopt;
        if (shift) {
            fakeKey(c, *shift, true);
        }
        if (level3) {
            fakeKey(c, *level3, true);
        }
        tapKey(c, stroke.keycode);
        if (level3) {
            fakeKey(c, *level3, false);
        }
        if (shift) {
            fakeKey(c, *shift, false);
        }
    }
    restoreWhenRead(c, batch.bindings);
}

void X11Keyboard::type(std::u16string_view units) {
    const std::u32string text = codePoints(units);
    if (text.empty()) {
        return;
    }
    const auto session = open();
    if (!session) {
        return;
    }
    xcb_connection_t* c = session->connection;
    const Keymap* keymap = &session->keymap;
    // Caps Lock would change the case of the typed letters: it is undone for the
    // string and put back afterwards.
    const auto capsLock = keymap->keycodeOf(XK_Caps_Lock);
    const bool lockToggled = capsLock && lockActive(c);
    if (lockToggled) {
        tapKey(c, *capsLock);
    }
    for (const TypingBatch& batch : planTyping(text, *keymap)) {
        typeBatch(c, *keymap, batch);
        if (!x_.check()) {
            return;
        }
    }
    if (lockToggled) {
        tapKey(c, *capsLock);
    }
    x_.flush();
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
    const Keymap* keymap = &session->keymap;
    HeldKey key;
    auto stroke = keymap->strokeForKeysym(*keysym);
    if (!stroke) {
        if (const auto keycode = keymap->keycodeOf(*keysym)) {
            stroke = KeyStroke{*keycode};
        } else if (!keymap->spareKeycodes().empty()) {
            // A key this keymap lacks (F20, say): a spare keycode stands in for it.
            key.temporary.push_back({keymap->spareKeycodes().front(), *keysym});
            if (!bindAndSettle(c, key.temporary)) {
                return;
            }
            stroke = KeyStroke{key.temporary.front().keycode};
        } else {
            return;
        }
    }
    key.keycode = stroke->keycode;
    auto hold = [&](std::optional<Keycode> keycode) {
        if (keycode && *keycode != key.keycode &&
            std::find(key.modifiers.begin(), key.modifiers.end(), *keycode) ==
                key.modifiers.end()) {
            key.modifiers.push_back(*keycode);
        }
    };
    for (const Keysym modifier : heldModifierKeysyms(macFlags)) {
        hold(keymap->keycodeOf(modifier));
    }
    if (stroke->shift) {
        hold(keymap->shiftKeycode());
    }
    if (stroke->level3) {
        hold(keymap->level3Keycode());
    }
    // Caps Lock is a lock: the key sees it on exactly when the mask says so.
    const auto capsLock = keymap->keycodeOf(XK_Caps_Lock);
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
    if (key.lockToggled) {
        if (const auto keymap = readKeymap(c)) {
            if (const auto capsLock = keymap->keycodeOf(XK_Caps_Lock)) {
                tapKey(c, *capsLock);
            }
        }
    }
    restoreWhenRead(c, key.temporary);
    x_.flush();
}

}  // namespace orv::actuate::x11
