#include "actuate/input/wlroots/virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <ctime>

#include "actuate/input/xkb/mac_key_table.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace orv::actuate::wlroots {

namespace {

using namespace xkb;

// How far past the chunk being typed the text is searched for keysyms to bind.
constexpr std::size_t kAheadLimit = 512;

// Key and modifier events carry milliseconds of the monotonic clock, as devices do.
std::uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The keymap goes to the compositor as a file of its text with a trailing NUL.
int keymapFile(const std::string& text) {
    const int fd = memfd_create("orv-keymap", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const char* data = text.c_str();
    std::size_t left = text.size() + 1;
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        data += n;
        left -= std::size_t(n);
    }
    return fd;
}

}  // namespace

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(zwp_virtual_keyboard_v1* device) {
    auto keymap = VirtualKeymap::create();
    const auto baseText = keymap ? keymap->text({}) : std::nullopt;
    if (!baseText) {
        return nullptr;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* base =
        context ? xkb_keymap_new_from_string(context, baseText->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr;
    if (context) {
        xkb_context_unref(context);
    }
    if (!base) {
        return nullptr;
    }
    std::unique_ptr<VirtualKeyboard> keyboard(
        new VirtualKeyboard(device, std::move(*keymap), base));
    if (!keyboard->upload()) {
        return nullptr;
    }
    return keyboard;
}

VirtualKeyboard::VirtualKeyboard(zwp_virtual_keyboard_v1* device, VirtualKeymap keymap,
                                 xkb_keymap* base)
    : device_(device), keymap_(std::move(keymap)), base_(base) {
    slots_.offer(keymap_.base().spareKeycodes());
}

VirtualKeyboard::~VirtualKeyboard() {
    if (state_) {
        xkb_state_unref(state_);
    }
    xkb_keymap_unref(base_);
}

bool VirtualKeyboard::upload() {
    std::vector<KeycodeLevels> lent;
    for (const Keycode keycode : slots_.boundKeycodes()) {
        lent.push_back(slots_.levelsOf(keycode));
    }
    const auto text = keymap_.text(lent);
    const int fd = text ? keymapFile(*text) : -1;
    if (fd < 0) {
        return false;
    }
    // libwayland sends a duplicate of the descriptor; ours can go at once.
    zwp_virtual_keyboard_v1_keymap(device_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, std::uint32_t(fd),
                                   std::uint32_t(text->size() + 1));
    close(fd);
    // A new keymap starts with no key down: the locks we set are carried over.
    const xkb_mod_mask_t locked =
        state_ ? xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED) : 0;
    if (state_) {
        xkb_state_unref(state_);
    }
    state_ = xkb_state_new(base_);
    xkb_state_update_mask(state_, 0, 0, locked, 0, 0, 0);
    zwp_virtual_keyboard_v1_modifiers(device_, 0, 0, locked, 0);
    return true;
}

void VirtualKeyboard::key(Keycode keycode, bool press) {
    // The protocol carries evdev codes: XKB keycodes less 8.
    zwp_virtual_keyboard_v1_key(
        device_, nowMs(), std::uint32_t(keycode) - 8,
        press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    const auto changed = xkb_state_update_key(state_, keycode, press ? XKB_KEY_DOWN : XKB_KEY_UP);
    if (changed != 0) {
        zwp_virtual_keyboard_v1_modifiers(
            device_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
    }
}

void VirtualKeyboard::tap(Keycode keycode) {
    key(keycode, true);
    key(keycode, false);
}

bool VirtualKeyboard::lockActive() const {
    return xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
}

void VirtualKeyboard::pressStroke(const KeyStroke& stroke) {
    const Keymap& base = keymap_.base();
    const auto shift = stroke.shift ? base.shiftKeycode() : std::nullopt;
    const auto level3 = stroke.level3 ? base.level3Keycode() : std::nullopt;
    if (shift) {
        key(*shift, true);
    }
    if (level3) {
        key(*level3, true);
    }
    tap(stroke.keycode);
    if (level3) {
        key(*level3, false);
    }
    if (shift) {
        key(*shift, false);
    }
}

bool VirtualKeyboard::prepare(const TypingStep& step) {
    // Events reach a client in order, keymaps included: keys sent before this upload are
    // read with the keymap they were sent under, so nothing waits here.
    return step.changes.empty() || upload();
}

TextAhead VirtualKeyboard::textAhead(std::u32string_view after) const {
    TextAhead ahead;
    for (const KeyNeed& need : textNeeds(after.substr(0, kAheadLimit), keymap_.base())) {
        if (!need.stroke) {
            ahead.keysyms.push_back(need.keysym);
        }
    }
    ahead.settled.assign(slots_.size(), true);
    return ahead;
}

void VirtualKeyboard::expectText(std::u16string_view units) {
    announced_.expect(units);
}

void VirtualKeyboard::type(std::u16string_view units) {
    const std::u32string text = codePoints(units);
    if (text.empty()) {
        return;
    }
    const std::u32string_view after = announced_.after(text);
    const Keymap& base = keymap_.base();
    // Caps Lock would change the case of the typed letters: undone for the string.
    const auto capsLock = base.keycodeOf(XK_Caps_Lock);
    const bool lockToggled = capsLock && lockActive();
    if (lockToggled) {
        tap(*capsLock);
    }
    const std::vector<KeyNeed> needs = textNeeds(text, base);
    const TextAhead ahead = textAhead(after);
    std::size_t pos = 0;
    while (pos < needs.size()) {
        const TypingStep step = planStep(needs, pos, slots_, ahead);
        if (!prepare(step)) {
            return;
        }
        for (const KeyStroke& stroke : step.strokes) {
            pressStroke(stroke);
        }
        for (const std::size_t slot : step.used) {
            slots_.use(slot);
        }
    }
    if (lockToggled) {
        tap(*capsLock);
    }
}

void VirtualKeyboard::keyDown(std::uint16_t virtualKey, std::uint64_t macFlags) {
    keyUp(virtualKey);  // a key already down is released first, as a keyboard would
    const auto keysym = keysymForMacKeyCode(virtualKey);
    if (!keysym) {
        return;
    }
    const Keymap& base = keymap_.base();
    auto stroke = base.strokeForKeysym(*keysym);
    if (const auto keycode = base.keycodeOf(*keysym); !stroke && keycode) {
        stroke = KeyStroke{*keycode};
    }
    if (!stroke) {
        // A key the base lacks (F20, say): a spare keycode stands in for it.
        std::size_t pos = 0;
        const TypingStep step = planStep({KeyNeed{std::nullopt, *keysym}}, pos, slots_);
        if (step.strokes.empty() || !prepare(step)) {
            return;
        }
        stroke = step.strokes.front();
        for (const std::size_t slot : step.used) {
            slots_.use(slot);
        }
    }
    HeldKey held;
    held.keycode = stroke->keycode;
    auto hold = [&](std::optional<Keycode> keycode) {
        if (keycode && *keycode != held.keycode &&
            std::find(held.modifiers.begin(), held.modifiers.end(), *keycode) ==
                held.modifiers.end()) {
            held.modifiers.push_back(*keycode);
        }
    };
    for (const Keysym modifier : heldModifierKeysyms(macFlags)) {
        hold(base.keycodeOf(modifier));
    }
    if (stroke->shift) {
        hold(base.shiftKeycode());
    }
    if (stroke->level3) {
        hold(base.level3Keycode());
    }
    // Caps Lock is a lock: the key sees it on exactly when the mask says so.
    const auto capsLock = base.keycodeOf(XK_Caps_Lock);
    const bool wantLock = (macFlags & MAC_CAPS_LOCK) != 0;
    if (capsLock && *capsLock != held.keycode && wantLock != lockActive()) {
        tap(*capsLock);
        held.lockToggled = true;
    }
    for (const Keycode modifier : held.modifiers) {
        key(modifier, true);
    }
    key(held.keycode, true);
    held_[virtualKey] = std::move(held);
}

void VirtualKeyboard::keyUp(std::uint16_t virtualKey) {
    const auto it = held_.find(virtualKey);
    if (it == held_.end()) {
        return;
    }
    const HeldKey held = std::move(it->second);
    held_.erase(it);
    key(held.keycode, false);
    for (auto m = held.modifiers.rbegin(); m != held.modifiers.rend(); ++m) {
        key(*m, false);
    }
    if (held.lockToggled) {
        if (const auto capsLock = keymap_.base().keycodeOf(XK_Caps_Lock)) {
            tap(*capsLock);
        }
    }
}

}  // namespace orv::actuate::wlroots
