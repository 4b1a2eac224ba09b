// Keyboard input through XTest: key combinations named by macOS key codes and modifier
// masks, and text typed from Unicode strings.
//
// Text: characters the keymap already produces are typed with their own key and shift
// level; the others through spare keycodes bound to their keysyms (SpareKeySlots,
// planStep). Clients re-read the keymap after every change and read a key with the
// keymap they hold when they get to it, which on a busy machine is tens of
// milliseconds after the key was pressed. So:
// - a change goes out before the keys that need it, on the same connection: the server
//   handles both in order, so a client gets the change notice before those keys and
//   fetches the changed keymap at the first of them (no wait is needed in between);
// - a step's change is one request for all the keycodes it binds (KeySymWriter): each
//   request is a change notice on which a GTK client fetches the whole keymap again;
//   with the text announced (expectText), that change also binds characters ahead into
//   slots that are free or hold a keysym nobody waits for (planStep);
// - a slot keeps its keysym after use, and is given another one only once the client
//   has read its last press: proven by the client's answer to a ping sent after the
//   press (client_ping.h; one is sent, without waiting, after every step that pressed a
//   slot), waited for up to CLIENT_READ_BOUND. How far a client lags
//   depends on what a key costs it, not on a fixed time: a GTK entry lays out its whole
//   text again for every key, and was measured more than KEY_READ_HOLD behind after
//   a few hundred characters of mixed scripts. Only a client that takes no part in the
//   ping protocol, or left a ping unanswered within the last CLIENT_READ_BOUND, gets
//   the timed KEY_READ_HOLD instead;
// - every borrowed keycode is emptied again by a restorer thread once no key has been
//   typed through one for RESTORE_IDLE, and when the back end is destroyed, in both
//   cases once the client has read the last key as above.
// A client that gets to a key only after its keycode changed reads it with the changed
// keymap: GTK fetches the whole keymap anew at the first key after a change notice, so
// it reads every key it has not handled yet with the newest keymap.
// The caller holds the connection's guard around every call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "actuate/input/x11/client_ping.h"
#include "actuate/input/x11/key_sym_writer.h"
#include "actuate/input/xkb/announced_text.h"
#include "actuate/input/xkb/keymap.h"
#include "actuate/input/xkb/spare_key_slots.h"
#include "actuate/input/xkb/typing_plan.h"
#include "common/desktop/x11/x11_connection.h"

namespace orv::actuate::x11 {

// The keyboard speaks the keymap planning's vocabulary (keysyms, keycodes, slots)
// throughout.
using namespace orv::actuate::xkb;
using desktop::x11::SigpipeBlock;
using desktop::x11::X11Connection;
using desktop::x11::XGuard;

inline constexpr std::chrono::milliseconds KEY_READ_HOLD{250};
inline constexpr std::chrono::milliseconds RESTORE_IDLE{1000};
inline constexpr std::chrono::milliseconds CLIENT_READ_BOUND{3000};
// How far ahead of the chunk being typed the text is searched for keysyms to bind.
inline constexpr std::size_t AHEAD_LIMIT = 512;

class X11Keyboard {
  public:
    explicit X11Keyboard(X11Connection& x) : x_(x) {}
    // Waits out the hold of the last keys typed, then empties the borrowed keycodes.
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // The whole text the next calls of type() will carry, chunk by chunk: a step that
    // changes the keymap also binds keysyms of the text ahead (planStep), so that the
    // client fetches the keymap fewer times.
    void expectText(std::u16string_view units);

    // Types the characters of UTF-16 text.
    void type(std::u16string_view units);

    // Presses the modifiers the mask names, then the key; an unknown key code posts
    // nothing.
    void keyDown(std::uint16_t virtualKey, std::uint64_t macFlags);

    // Releases a key pressed by keyDown, then its modifiers. A key that is not down
    // posts nothing.
    void keyUp(std::uint16_t virtualKey);

  private:
    using Clock = std::chrono::steady_clock;

    // A key held down between keyDown and keyUp, with what keyDown changed for it.
    struct HeldKey {
        Keycode keycode = 0;
        std::vector<Keycode> modifiers{};  // in press order
        bool lockToggled = false;
    };

    // The live connection with its current keymap, in which the keycodes we lent out
    // count as spare again.
    struct Session {
        xcb_connection_t* connection;
        Keymap keymap;
    };
    std::optional<Session> open();
    std::optional<KeyboardMapping> readMapping(xcb_connection_t* c);
    bool lockActive(xcb_connection_t* c);
    void tapKey(xcb_connection_t* c, Keycode keycode);
    // Waits until the slots the step gives new keysyms may change, then binds them and
    // lets clients see the change; false when the connection broke.
    bool prepareStep(xcb_connection_t* c, const TypingStep& step);
    // Returns once the client has read the keys pressed up to `lastPress` (see above).
    void awaitRead(Clock::time_point lastPress);
    // Types the needs, step by step, with the text after them; false when the
    // connection broke.
    bool typeNeeds(xcb_connection_t* c, const Keymap& keymap, const std::vector<KeyNeed>& needs,
                   std::u32string_view after);
    // The keysyms the text after the current chunk needs slots for, and the slots that
    // may change without a wait.
    TextAhead textAhead(const Keymap& keymap, std::u32string_view after) const;
    void pressStrokes(xcb_connection_t* c, const Keymap& keymap,
                      const std::vector<KeyStroke>& strokes);

    void scheduleRestore();
    void restoreNow();
    void restorerLoop();

    X11Connection& x_;
    std::map<std::uint16_t, HeldKey> held_;

    SpareKeySlots slots_;
    KeySymWriter keySyms_;               // one keymap change for all the keycodes of a step
    std::uint64_t slotsGeneration_ = 0;  // the connection the slots were bound on
    std::map<std::size_t, Clock::time_point> lastPress_;
    Clock::time_point lastSlotPress_{};
    ClientPings pings_{x_};  // one sent after every step that pressed a slot
    std::optional<Clock::time_point> pingUnansweredAt_;
    xkb::AnnouncedText announced_;  // by expectText()

    // Guarded by the connection's mutex.
    std::optional<Clock::time_point> restoreAt_;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread restorer_;
};

}  // namespace orv::actuate::x11
