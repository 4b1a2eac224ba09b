// Keyboard input through XTest: key combinations named by macOS key codes and modifier
// masks, and text typed from Unicode strings.
//
// Text: characters the keymap already produces are typed with their own key and shift
// level. For the others, spare keycodes are bound to the characters' keysyms, all of a
// string's characters in one change of the keymap; after the change the server is
// synchronised with and KEYMAP_SETTLE_WAIT passes before the first key is pressed,
// because clients re-read the keymap asynchronously and a key pressed too early is read
// with the old map. The keycodes are restored to no keysym when the string has been
// typed, again after a sync and RESTORE_WAIT, because a client that reads the key after
// the restore loses the character.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "actuate/input/x11/keymap.h"
#include "actuate/input/x11/typing_plan.h"
#include "actuate/input/x11/x11_connection.h"

namespace orv::actuate::x11 {

inline constexpr std::chrono::microseconds KEYMAP_SETTLE_WAIT{5000};
inline constexpr std::chrono::microseconds RESTORE_WAIT{5000};

class X11Keyboard {
  public:
    explicit X11Keyboard(X11Connection& x) : x_(x) {}

    // Types the characters of UTF-16 text.
    void type(std::u16string_view units);

    // Presses the modifiers the mask names, then the key; an unknown key code posts
    // nothing.
    void keyDown(std::uint16_t virtualKey, std::uint64_t macFlags);

    // Releases a key pressed by keyDown, then its modifiers. A key that is not down
    // posts nothing.
    void keyUp(std::uint16_t virtualKey);

  private:
    // A key held down between keyDown and keyUp, with what keyDown changed for it.
    struct HeldKey {
        Keycode keycode = 0;
        std::vector<Keycode> modifiers;  // in press order
        std::vector<Binding> temporary;  // a spare keycode bound for a key not in the map
        bool lockToggled = false;
    };

    // The live connection with its current keymap.
    struct Session {
        xcb_connection_t* connection;
        Keymap keymap;
    };
    std::optional<Session> open();
    std::optional<Keymap> readKeymap(xcb_connection_t* c);
    bool lockActive(xcb_connection_t* c);
    void tapKey(xcb_connection_t* c, Keycode keycode);
    void bind(xcb_connection_t* c, const std::vector<Binding>& bindings, bool restore);
    // Binds, then waits until clients can have read the new keymap; false when the
    // connection broke.
    bool bindAndSettle(xcb_connection_t* c, const std::vector<Binding>& bindings);
    // Waits until clients can have read the keys typed, then restores the keycodes.
    void restoreWhenRead(xcb_connection_t* c, const std::vector<Binding>& bindings);
    void typeBatch(xcb_connection_t* c, const Keymap& keymap, const TypingBatch& batch);

    X11Connection& x_;
    std::map<std::uint16_t, HeldKey> held_;
};

}  // namespace orv::actuate::x11
