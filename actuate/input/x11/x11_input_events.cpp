#include "actuate/input/x11/x11_input_events.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <xcb/xtest.h>

#include "actuate/input/x11/x11_keyboard.h"
#include "common/desktop/monitor_layout.h"
#include "common/desktop/x11/x11_connection.h"
#include "common/desktop/x11/x11_monitors.h"

namespace orv::actuate {

namespace {

using desktop::x11::XGuard;

// The root-window position of the global origin: the main monitor's corner.
std::optional<Point> originOf(const std::optional<std::vector<desktop::Monitor>>& monitors) {
    if (!monitors) {
        return std::nullopt;
    }
    desktop::Point origin;
    desktop::inGlobalCoordinates(*monitors, &origin);
    return Point{origin.x, origin.y};
}

// X core buttons: 1 left, 2 middle, 3 right; 4/5 scroll up/down, 6/7 left/right.
constexpr std::uint8_t BUTTON_LEFT = 1;
constexpr std::uint8_t BUTTON_MIDDLE = 2;
constexpr std::uint8_t BUTTON_RIGHT = 3;
constexpr std::uint8_t SCROLL_UP = 4;
constexpr std::uint8_t SCROLL_DOWN = 5;
constexpr std::uint8_t SCROLL_LEFT = 6;
constexpr std::uint8_t SCROLL_RIGHT = 7;

// The most scroll lines one event turns into button clicks, per axis; the host's wheel
// values are 32-bit, and each line is a press and a release the clients must handle.
constexpr std::int64_t MAX_SCROLL_LINES = 1000;

std::int16_t rootCoordinate(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    if (rounded < -32768) {
        return -32768;
    }
    if (rounded > 32767) {
        return 32767;
    }
    return std::int16_t(rounded);
}

std::uint8_t xButton(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return BUTTON_LEFT;
        case MouseButton::right:
            return BUTTON_RIGHT;
        case MouseButton::center:
            return BUTTON_MIDDLE;
    }
    return BUTTON_MIDDLE;
}

class X11InputEvents : public RecordedInputEvents {
  public:
    X11InputEvents() : x_(&xcb_test_id), keyboard_(x_) {}

    void post(const InputEvent& event) override {
        XGuard guard(x_);
        switch (event.kind) {
            case InputEvent::Kind::mouse:
                postMouse(event);
                break;
            case InputEvent::Kind::scroll:
                postScroll(event);
                break;
            case InputEvent::Kind::keyboard:
                postKeyboard(event);
                break;
        }
    }

    std::optional<Point> pointerLocation() override {
        XGuard guard(x_);
        xcb_connection_t* c = x_.get();
        if (!c) {
            return std::nullopt;
        }
        const auto monitors = desktop::x11::requestMonitors(x_);
        const auto pointerCookie = xcb_query_pointer(c, x_.root());
        const auto origin = originOf(desktop::x11::readMonitors(x_, monitors));
        auto* pointer = xcb_query_pointer_reply(c, pointerCookie, nullptr);
        if (!pointer || !origin) {
            std::free(pointer);
            x_.check();
            return std::nullopt;
        }
        const Point global{pointer->root_x - origin->x, pointer->root_y - origin->y};
        std::free(pointer);
        return global;
    }

  private:
    bool reachable() override {
        XGuard guard(x_);
        return x_.get() != nullptr;
    }

    // Moves the pointer to a point given in global coordinates.
    void moveTo(xcb_connection_t* c, Point origin, Point global) {
        const Point root{global.x + origin.x, global.y + origin.y};
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(),
                            rootCoordinate(root.x), rootCoordinate(root.y), 0);
    }

    void postMouse(const InputEvent& event) {
        xcb_connection_t* c = x_.get();
        const auto origin =
            originOf(desktop::x11::readMonitors(x_, desktop::x11::requestMonitors(x_)));
        if (!c || !origin) {
            return;
        }
        // Every mouse event carries a position: a button event first brings the pointer
        // there, as the platform's events do. The click state has no X counterpart;
        // clients count clicks by their timing.
        moveTo(c, *origin, event.point);
        if (const auto button = buttonOfEvent(event.type, event.button)) {
            xcb_test_fake_input(c,
                                pressesButton(event.type) ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                                xButton(*button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        x_.flush();
    }

    void clickButton(xcb_connection_t* c, std::uint8_t button, std::int64_t times) {
        for (std::int64_t i = 0; i < std::min(times, MAX_SCROLL_LINES); ++i) {
            xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
    }

    void postScroll(const InputEvent& event) {
        xcb_connection_t* c = x_.get();
        if (!c) {
            return;
        }
        // One line is one click of the wheel button; pixel units (not used by
        // orv-actuate) are taken as lines too.
        const std::int64_t vertical = event.wheelCount >= 1 ? event.wheels[0] : 0;
        const std::int64_t horizontal = event.wheelCount >= 2 ? event.wheels[1] : 0;
        clickButton(c, vertical > 0 ? SCROLL_UP : SCROLL_DOWN, std::abs(vertical));
        clickButton(c, horizontal > 0 ? SCROLL_LEFT : SCROLL_RIGHT, std::abs(horizontal));
        x_.flush();
    }

    void postKeyboard(const InputEvent& event) {
        if (!event.unicode.empty()) {
            // The key-down event types the string; its key-up twin carries the same
            // string and types nothing more.
            if (event.keyDown) {
                keyboard_.type(event.unicode);
            }
            return;
        }
        if (event.keyDown) {
            keyboard_.keyDown(event.virtualKey, event.flags.value_or(0));
        } else {
            keyboard_.keyUp(event.virtualKey);
        }
    }

    desktop::x11::X11Connection x_;
    x11::X11Keyboard keyboard_;
};

}  // namespace

bool x11InputAnswers() {
    desktop::x11::X11Connection probe(&xcb_test_id);
    XGuard guard(probe);
    return probe.get() != nullptr;
}

std::unique_ptr<InputEvents> makeX11InputEvents() {
    return std::make_unique<X11InputEvents>();
}

}  // namespace orv::actuate
