// Keyboard synthesis: typing text as Unicode strings attached to keyboard events, and
// pressing one key code with a modifier mask.
//
// An event the service cannot create is skipped and the sequence goes on, waits
// included.
//
// Text travels in chunks of at most TEXT_CHUNK_UNITS UTF-16 code units. A chunk never
// ends between the two units of one character (a surrogate pair): such a chunk ends
// one unit earlier, so no application receives half a character. Control characters
// travel inside the chunk like any other.
//
// Limits chosen here for values the host may send: a key code outside 0 to 65535 names
// no key, so nothing is posted and nothing waited for; a negative modifier mask has no
// meaning as a mask and is taken as the empty mask (the key is still pressed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "actuate/input/input_events.h"
#include "actuate/input/sleep.h"

namespace orv::actuate {

inline constexpr std::size_t TEXT_CHUNK_UNITS = 16;
inline constexpr std::chrono::microseconds TEXT_CHUNK_WAIT{6000};  // after each chunk
inline constexpr std::chrono::microseconds KEY_PRESS_WAIT{6000};   // key down to key up

// The chunks `text` is typed in, in order.
std::vector<std::u16string_view> textChunks(std::u16string_view text);

// The 16-bit key code a requested key code names, or nothing when it names none.
std::optional<std::uint16_t> virtualKeyCode(std::int64_t keyCode);

// The modifier mask a requested flags value stands for.
std::uint64_t modifierMask(std::int64_t flags);

class Keyboard {
  public:
    Keyboard(InputEvents& events, Sleep sleep) : events_(events), sleep_(std::move(sleep)) {}

    // Each chunk as a key-down and a key-up event of key code 0 carrying the chunk,
    // then a wait; before the last chunk's wait the events are told the text ended. An
    // empty text posts nothing and does not wait.
    void typeText(std::u16string_view text);

    // Key down with the mask, a wait, key up with the same mask.
    void keyCombo(std::uint16_t keyCode, std::uint64_t flags);

  private:
    InputEvents& events_;
    Sleep sleep_;
};

}  // namespace orv::actuate
