#include "actuate/input/coregraphics/cg_input_events.h"

#include <CoreGraphics/CoreGraphics.h>

namespace orv::actuate::coregraphics {
namespace {

// The interface's enumerations carry CoreGraphics' own values (event types, buttons,
// scroll units), so they convert by value.
CGEventRef createMouse(MouseEventType type, Point point, MouseButton button) {
    return CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(type),
                                   CGPointMake(point.x, point.y),
                                   static_cast<CGMouseButton>(button));
}

CGEventRef createScroll(const InputEvent& event) {
    return CGEventCreateScrollWheelEvent2(nullptr, static_cast<CGScrollEventUnit>(event.units),
                                          event.wheelCount, event.wheels[0], event.wheels[1],
                                          event.wheels[2]);
}

CGEventRef createKeyboard(std::uint16_t virtualKey, bool keyDown) {
    return CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(virtualKey), keyDown);
}

// The platform event for a finished record, with every field the record sets.
CGEventRef platformEvent(const InputEvent& event) {
    switch (event.kind) {
        case InputEvent::Kind::mouse: {
            CGEventRef made = createMouse(event.type, event.point, event.button);
            if (made && event.clickState) {
                CGEventSetIntegerValueField(made, kCGMouseEventClickState, *event.clickState);
            }
            return made;
        }
        case InputEvent::Kind::scroll:
            return createScroll(event);
        case InputEvent::Kind::keyboard: {
            CGEventRef made = createKeyboard(event.virtualKey, event.keyDown);
            if (made && !event.unicode.empty()) {
                CGEventKeyboardSetUnicodeString(
                    made, event.unicode.size(),
                    reinterpret_cast<const UniChar*>(event.unicode.data()));
            }
            if (made && event.flags) {
                CGEventSetFlags(made, static_cast<CGEventFlags>(*event.flags));
            }
            return made;
        }
    }
    return nullptr;
}

// Whether the service makes such an event now: the probe event is released at once, and
// `post` makes the real one from the finished record.
bool made(CGEventRef event) {
    if (event == nullptr) {
        return false;
    }
    CFRelease(event);
    return true;
}

class CoreGraphicsInputEvents : public InputEvents {
  public:
    std::optional<InputEvent> createMouseEvent(MouseEventType type, Point point,
                                               MouseButton button) override {
        if (!made(createMouse(type, point, button))) {
            return std::nullopt;
        }
        return mouseEventRecord(type, point, button);
    }

    std::optional<InputEvent> createScrollWheelEvent(ScrollUnit units, std::uint32_t wheelCount,
                                                     std::int32_t wheel1, std::int32_t wheel2,
                                                     std::int32_t wheel3) override {
        InputEvent record = scrollEventRecord(units, wheelCount, wheel1, wheel2, wheel3);
        if (!made(createScroll(record))) {
            return std::nullopt;
        }
        return record;
    }

    std::optional<InputEvent> createKeyboardEvent(std::uint16_t virtualKey, bool keyDown) override {
        if (!made(createKeyboard(virtualKey, keyDown))) {
            return std::nullopt;
        }
        return keyboardEventRecord(virtualKey, keyDown);
    }

    void post(const InputEvent& event) override {
        CGEventRef posted = platformEvent(event);
        if (posted == nullptr) {
            return;
        }
        CGEventPost(kCGHIDEventTap, posted);
        CFRelease(posted);
    }

    std::optional<Point> pointerLocation() override {
        // A fresh null event carries the pointer's position in global display coordinates.
        CGEventRef probe = CGEventCreate(nullptr);
        if (probe == nullptr) {
            return std::nullopt;
        }
        const CGPoint location = CGEventGetLocation(probe);
        CFRelease(probe);
        return Point{location.x, location.y};
    }
};

}  // namespace

std::unique_ptr<InputEvents> makeCoreGraphicsInputEvents() {
    return std::make_unique<CoreGraphicsInputEvents>();
}

}  // namespace orv::actuate::coregraphics
