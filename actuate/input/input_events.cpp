#include "actuate/input/input_events.h"

namespace orv::actuate {

InputEvent mouseEventRecord(MouseEventType type, Point point, MouseButton button) {
    InputEvent event;
    event.kind = InputEvent::Kind::mouse;
    event.type = type;
    event.point = point;
    event.button = button;
    return event;
}

InputEvent scrollEventRecord(ScrollUnit units, std::uint32_t wheelCount, std::int32_t wheel1,
                             std::int32_t wheel2, std::int32_t wheel3) {
    InputEvent event;
    event.kind = InputEvent::Kind::scroll;
    event.units = units;
    event.wheelCount = wheelCount;
    event.wheels = {wheel1, wheel2, wheel3};
    return event;
}

InputEvent keyboardEventRecord(std::uint16_t virtualKey, bool keyDown) {
    InputEvent event;
    event.kind = InputEvent::Kind::keyboard;
    event.virtualKey = virtualKey;
    event.keyDown = keyDown;
    return event;
}

std::optional<MouseButton> buttonOfEvent(MouseEventType type, MouseButton button) {
    switch (type) {
        case MouseEventType::leftMouseDown:
        case MouseEventType::leftMouseUp:
            return MouseButton::left;
        case MouseEventType::rightMouseDown:
        case MouseEventType::rightMouseUp:
            return MouseButton::right;
        case MouseEventType::otherMouseDown:
        case MouseEventType::otherMouseUp:
            return button;
        default:
            return std::nullopt;
    }
}

bool pressesButton(MouseEventType type) {
    return type == MouseEventType::leftMouseDown || type == MouseEventType::rightMouseDown ||
           type == MouseEventType::otherMouseDown;
}

std::optional<InputEvent> RecordedInputEvents::createMouseEvent(MouseEventType type, Point point,
                                                                MouseButton button) {
    if (!reachable()) {
        return std::nullopt;
    }
    return mouseEventRecord(type, point, button);
}

std::optional<InputEvent> RecordedInputEvents::createScrollWheelEvent(ScrollUnit units,
                                                                      std::uint32_t wheelCount,
                                                                      std::int32_t wheel1,
                                                                      std::int32_t wheel2,
                                                                      std::int32_t wheel3) {
    if (!reachable()) {
        return std::nullopt;
    }
    return scrollEventRecord(units, wheelCount, wheel1, wheel2, wheel3);
}

std::optional<InputEvent> RecordedInputEvents::createKeyboardEvent(std::uint16_t virtualKey,
                                                                   bool keyDown) {
    if (!reachable()) {
        return std::nullopt;
    }
    return keyboardEventRecord(virtualKey, keyDown);
}

}  // namespace orv::actuate
