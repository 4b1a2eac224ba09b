// Pointer synthesis: moving the pointer, clicking, dragging and scrolling as fixed
// sequences of mouse events separated by fixed waits, and reading the pointer back.
//
// An event the service cannot create is skipped and the sequence goes on, waits
// included; the operations themselves never fail.
//
// Limits chosen here for values the host may send:
// - a click "count" of 0 or less gives one click; a count above MAX_CLICK_COUNT gives
//   MAX_CLICK_COUNT clicks, so one command holds the command thread for at most about
//   1.1 s (each click costs 11 ms of waits);
// - scroll deltas outside the signed 32-bit range, which a scroll event cannot carry,
//   are clamped to the nearest end of that range (direction kept, one event posted).
#pragma once

#include <cstdint>
#include <string_view>

#include "actuate/input/input_events.h"
#include "actuate/input/sleep.h"

namespace orv::actuate {

inline constexpr std::int64_t MAX_CLICK_COUNT = 100;

// The waits of the pointer sequences.
inline constexpr std::chrono::microseconds MOVE_SETTLE_WAIT{6000};       // after a "move"
inline constexpr std::chrono::microseconds PREPARATORY_MOVE_WAIT{9000};  // click, drag, scroll
inline constexpr std::chrono::microseconds CLICK_PRESS_WAIT{5000};       // down to up
inline constexpr std::chrono::microseconds CLICK_RELEASE_WAIT{6000};     // after each up
inline constexpr std::chrono::microseconds DRAG_PRESS_WAIT{9000};        // after the down
inline constexpr std::chrono::microseconds DRAG_STEP_WAIT{6000};         // after each step
inline constexpr int DRAG_STEPS = 8;

// The position reported when the pointer cannot be read.
inline constexpr Point UNKNOWN_POINTER_POSITION{-1, -1};

// The button a button name selects, with its down and up event types. "right" and
// "middle" (exactly, case-sensitively) select those buttons; any other name the left.
struct ButtonTypes {
    MouseButton button;
    MouseEventType down;
    MouseEventType up;
};
ButtonTypes buttonTypes(std::string_view name);

// The click count actually performed for a requested count.
std::int64_t effectiveClickCount(std::int64_t count);

// A scroll delta as a scroll event carries it.
std::int32_t scrollWheelValue(std::int64_t delta);

class Pointer {
  public:
    Pointer(InputEvents& events, Sleep sleep) : events_(events), sleep_(std::move(sleep)) {}

    // The current pointer position, or UNKNOWN_POINTER_POSITION.
    Point cursor();

    // One mouse-moved event at the point; no wait (the "move" command waits after it).
    void move(Point point);

    // A mouse-moved event at the point, then `count` down/up pairs of the named button
    // with click states 1, 2, ...
    void click(Point point, std::string_view button, std::int64_t count);

    // A left-button drag from `from` to `to` in eight equal steps.
    void drag(Point from, Point to);

    // A mouse-moved event at the point, then one line-unit scroll event with wheel 1
    // (vertical) = dy and wheel 2 (horizontal) = dx.
    void scroll(Point point, std::int64_t dx, std::int64_t dy);

  private:
    void postMouse(MouseEventType type, Point point, MouseButton button,
                   std::optional<std::int64_t> clickState = std::nullopt);

    InputEvents& events_;
    Sleep sleep_;
};

}  // namespace orv::actuate
