// The input-event service of orv-actuate.
//
// Pointer synthesis and keyboard synthesis reach the system's input service only
// through `InputEvents`. The portable logic creates events through it, fills their
// fields, posts them and reads the pointer position; a back end (input/x11/, one per
// platform technology) implements every operation, and a recording test double records
// what was posted. The displays have a service of their own (displays/display_service.h).
//
// Events are plain values (`InputEvent`): creating one asks the back end whether an
// event can be made at all, the field setters only change the record, and `post`
// hands the finished record to the back end, which turns it into real input. There is
// nothing to release: a record that is never posted simply goes away.
//
// All coordinates are global display coordinates (displays/coordinates.h).
//
// Every operation is called on the single command thread; no operation throws, and a
// service that cannot be reached is reported only through the results named below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actuate/displays/coordinates.h"

namespace orv::actuate {

// The platform's mouse button numbers.
enum class MouseButton : std::uint32_t {
    left = 0,
    right = 1,
    center = 2,
};

// The platform's mouse event type values (the only ones orv-actuate uses).
enum class MouseEventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    otherMouseDown = 25,
    otherMouseUp = 26,
};

// Units of a scroll event's wheel values.
enum class ScrollUnit : std::uint32_t {
    pixel = 0,
    line = 1,
};

// One synthesised input event. Only the fields of its kind carry meaning; the others
// keep their defaults.
struct InputEvent {
    enum class Kind { mouse, scroll, keyboard };
    Kind kind = Kind::mouse;

    // Mouse events.
    MouseEventType type = MouseEventType::mouseMoved;
    Point point;
    MouseButton button = MouseButton::left;
    // The click number the receiving application reads (1 single, 2 the second click of
    // a double click, ...); nothing when it was never set.
    std::optional<std::int64_t> clickState;

    // Scroll events: how many of the three wheels are in use, their values and unit.
    // Wheel 1 is vertical (positive scrolls up), wheel 2 horizontal (positive scrolls
    // left), wheel 3 unused by orv-actuate. Values pass through from the host unchanged.
    ScrollUnit units = ScrollUnit::line;
    std::uint32_t wheelCount = 0;
    std::array<std::int32_t, 3> wheels{0, 0, 0};

    // Keyboard events.
    std::uint16_t virtualKey = 0;
    bool keyDown = false;
    // UTF-16 code units attached to the event; the receiving application gets these
    // characters instead of those of the key code. Empty when none were attached.
    std::u16string unicode;

    // The 64-bit modifier mask in the platform's event-flag layout (the host speaks the
    // macOS layout: Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000,
    // Caps Lock 0x10000, Fn 0x800000). Nothing when it was never set.
    std::optional<std::uint64_t> flags;

    bool operator==(const InputEvent&) const = default;
};

// Plain records of each kind, for back ends that can create an event.
InputEvent mouseEventRecord(MouseEventType type, Point point, MouseButton button);
InputEvent scrollEventRecord(ScrollUnit units, std::uint32_t wheelCount, std::int32_t wheel1,
                             std::int32_t wheel2, std::int32_t wheel3);
InputEvent keyboardEventRecord(std::uint16_t virtualKey, bool keyDown);

// The button a mouse event of `type` presses or releases: left or right as the type
// names it, `button` for the "other" types; nothing for motion and drags.
std::optional<MouseButton> buttonOfEvent(MouseEventType type, MouseButton button);
// Whether a mouse event of `type` presses its button (rather than releasing it).
bool pressesButton(MouseEventType type);

class InputEvents {
  public:
    virtual ~InputEvents() = default;

    // A new mouse event of `type` at `point` for `button`, or nothing when the service
    // cannot create one (for example no reachable display server). The caller skips an
    // event that was not created and goes on with its sequence, waits included.
    virtual std::optional<InputEvent> createMouseEvent(MouseEventType type, Point point,
                                                       MouseButton button) = 0;

    // Sets the click number that the receiving application reads from a mouse event.
    virtual void setClickState(InputEvent& event, std::int64_t clickState) {
        event.clickState = clickState;
    }

    // A new scroll event with `wheelCount` wheels in use (1 to 3) and their signed
    // 32-bit values in `units`, or nothing when none can be created. The event applies
    // where the pointer is when it is posted.
    virtual std::optional<InputEvent> createScrollWheelEvent(ScrollUnit units,
                                                             std::uint32_t wheelCount,
                                                             std::int32_t wheel1,
                                                             std::int32_t wheel2,
                                                             std::int32_t wheel3) = 0;

    // A new key-down (`keyDown` true) or key-up event for the platform's 16-bit virtual
    // key code, or nothing when none can be created.
    virtual std::optional<InputEvent> createKeyboardEvent(std::uint16_t virtualKey,
                                                          bool keyDown) = 0;

    // Attaches UTF-16 code units to a keyboard event, replacing any attached before.
    virtual void setUnicodeString(InputEvent& event, std::u16string_view units) {
        event.unicode.assign(units);
    }

    // Replaces a keyboard event's 64-bit modifier mask.
    virtual void setFlags(InputEvent& event, std::uint64_t flags) { event.flags = flags; }

    // Injects the event at the hardware-event level, as if it came from a device.
    // Nothing is returned and nothing is checked; the call returns once the event has
    // been handed to the service.
    virtual void post(const InputEvent& event) = 0;

    // The current pointer position, or nothing when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;

    // The text whose chunks were just posted is complete: called after its last chunk,
    // before the wait that follows it. A back end that gathers chunks to hand a text
    // over in one piece hands it over now, rather than waiting to see whether more
    // follows.
    virtual void textEnded() {}
};

// The input events of a back end whose events stay plain records until they are posted:
// an event is created whenever the service can be reached at that moment.
class RecordedInputEvents : public InputEvents {
  public:
    std::optional<InputEvent> createMouseEvent(MouseEventType type, Point point,
                                               MouseButton button) final;
    std::optional<InputEvent> createScrollWheelEvent(ScrollUnit units, std::uint32_t wheelCount,
                                                     std::int32_t wheel1, std::int32_t wheel2,
                                                     std::int32_t wheel3) final;
    std::optional<InputEvent> createKeyboardEvent(std::uint16_t virtualKey, bool keyDown) final;

  protected:
    // Whether the service can be reached now (connecting to it if need be); asked before
    // each event is created.
    virtual bool reachable() = 0;
};

}  // namespace orv::actuate
