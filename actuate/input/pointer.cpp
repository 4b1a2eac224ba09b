#include "actuate/input/pointer.h"

#include <algorithm>
#include <limits>

namespace orv::actuate {

ButtonTypes buttonTypes(std::string_view name) {
    if (name == "right") {
        return {MouseButton::right, MouseEventType::rightMouseDown, MouseEventType::rightMouseUp};
    }
    if (name == "middle") {
        return {MouseButton::center, MouseEventType::otherMouseDown, MouseEventType::otherMouseUp};
    }
    return {MouseButton::left, MouseEventType::leftMouseDown, MouseEventType::leftMouseUp};
}

std::int64_t effectiveClickCount(std::int64_t count) {
    return std::clamp<std::int64_t>(count, 1, MAX_CLICK_COUNT);
}

std::int32_t scrollWheelValue(std::int64_t delta) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        delta, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Point Pointer::cursor() {
    return events_.pointerLocation().value_or(UNKNOWN_POINTER_POSITION);
}

void Pointer::postMouse(MouseEventType type, Point point, MouseButton button,
                        std::optional<std::int64_t> clickState) {
    auto event = events_.createMouseEvent(type, point, button);
    if (!event) {
        return;
    }
    if (clickState) {
        events_.setClickState(*event, *clickState);
    }
    events_.post(*event);
}

void Pointer::move(Point point) {
    postMouse(MouseEventType::mouseMoved, point, MouseButton::left);
}

void Pointer::click(Point point, std::string_view button, std::int64_t count) {
    const ButtonTypes types = buttonTypes(button);
    move(point);
    sleep_(PREPARATORY_MOVE_WAIT);
    const std::int64_t clicks = effectiveClickCount(count);
    for (std::int64_t state = 1; state <= clicks; ++state) {
        postMouse(types.down, point, types.button, state);
        sleep_(CLICK_PRESS_WAIT);
        postMouse(types.up, point, types.button, state);
        sleep_(CLICK_RELEASE_WAIT);
    }
}

void Pointer::drag(Point from, Point to) {
    move(from);
    sleep_(PREPARATORY_MOVE_WAIT);
    postMouse(MouseEventType::leftMouseDown, from, MouseButton::left);
    sleep_(DRAG_PRESS_WAIT);
    for (int step = 1; step <= DRAG_STEPS; ++step) {
        const double t = step * (1.0 / DRAG_STEPS);
        const Point at{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
        postMouse(MouseEventType::leftMouseDragged, at, MouseButton::left);
        sleep_(DRAG_STEP_WAIT);
    }
    postMouse(MouseEventType::leftMouseUp, to, MouseButton::left);
}

void Pointer::scroll(Point point, std::int64_t dx, std::int64_t dy) {
    move(point);
    sleep_(PREPARATORY_MOVE_WAIT);
    auto event = events_.createScrollWheelEvent(ScrollUnit::line, 2, scrollWheelValue(dy),
                                                scrollWheelValue(dx), 0);
    if (event) {
        events_.post(*event);
    }
}

}  // namespace orv::actuate
