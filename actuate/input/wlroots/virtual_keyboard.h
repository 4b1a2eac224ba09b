// Typing and keys through a zwp_virtual_keyboard_v1 device. The device sends what we
// tell it and nothing more: the compositor does not track its modifiers, so an
// xkb_state over the uploaded keymap follows every press and release and its modifiers
// go out after each change. Text uses the same planning as the X11 keyboard (xkb/):
// characters of the base keymap are typed with their own key, the others with keysyms
// lent to spare keycodes, each step uploading the keymap once before its keys. Every
// upload costs the client a compile of the whole keymap and a rebuild of its tables, so
// with the text announced (expectText) the first upload also binds the characters of
// the chunks ahead: the base has room for well over a hundred of them, and a text of
// that many distinct characters goes out with one upload instead of one per chunk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "actuate/input/wlroots/virtual_keymap.h"
#include "actuate/input/xkb/announced_text.h"
#include "actuate/input/xkb/keymap.h"
#include "actuate/input/xkb/spare_key_slots.h"
#include "actuate/input/xkb/typing_plan.h"

struct zwp_virtual_keyboard_v1;
struct xkb_keymap;
struct xkb_state;

namespace orv::actuate::wlroots {

class VirtualKeyboard {
  public:
    // Uploads the base keymap to `device`; nothing when it cannot (no XKB data, no
    // memory file).
    static std::unique_ptr<VirtualKeyboard> create(zwp_virtual_keyboard_v1* device);
    ~VirtualKeyboard();

    // The whole text the next calls of type() will carry, chunk by chunk.
    void expectText(std::u16string_view units);
    void type(std::u16string_view units);
    // `macFlags`' modifiers are pressed before the key and released after it; a key the
    // base lacks is lent a spare keycode.
    void keyDown(std::uint16_t virtualKey, std::uint64_t macFlags);
    void keyUp(std::uint16_t virtualKey);

  private:
    struct HeldKey {
        xkb::Keycode keycode = 0;
        std::vector<xkb::Keycode> modifiers;  // in press order
        bool lockToggled = false;
    };

    VirtualKeyboard(zwp_virtual_keyboard_v1* device, VirtualKeymap keymap, xkb_keymap* base);
    // The base with every lent keysym. Not compiled here: the lent keys are no modifiers
    // and have a level type of the base, so the modifier state follows the keys on the
    // base keymap, compiled once (each compile took 3 to 6 ms of a command's time).
    bool upload();
    void key(xkb::Keycode keycode, bool press);
    void tap(xkb::Keycode keycode);
    void pressStroke(const xkb::KeyStroke& stroke);
    bool lockActive() const;
    bool prepare(const xkb::TypingStep& step);
    // The keysyms the text after the current chunk needs slots for. Every slot may take
    // another keysym at once: keys sent before an upload are read with the keymap they
    // were sent under.
    xkb::TextAhead textAhead(std::u32string_view after) const;

    zwp_virtual_keyboard_v1* device_;
    VirtualKeymap keymap_;
    xkb::SpareKeySlots slots_;
    xkb_keymap* base_;  // compiled from the base text, owned
    xkb_state* state_ = nullptr;
    std::map<std::uint16_t, HeldKey> held_;
    xkb::AnnouncedText announced_;  // by expectText()
};

}  // namespace orv::actuate::wlroots
