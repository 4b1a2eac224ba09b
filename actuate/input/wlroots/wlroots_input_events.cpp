#include "actuate/input/wlroots/wlroots_input_events.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "actuate/input/evdev/evdev_buttons.h"
#include "actuate/input/wlroots/pointer_probe.h"
#include "actuate/input/wlroots/virtual_keyboard.h"
#include "common/desktop/monitor_layout.h"
#include "common/desktop/wayland/wayland_connection.h"
#include "common/desktop/wayland/wayland_monitors.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace orv::actuate {

namespace {

using desktop::wayland::WaylandConnection;

// The most wheel clicks one scroll event carries per axis, as on X11.
constexpr std::int64_t kMaxScrollLines = 1000;
// The length of one wheel click in the axis' own units (what wlroots' devices report).
constexpr int kAxisPerLine = 15;

std::uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Where the layout puts the global origin and how large its bounding box is.
struct LayoutBox {
    double originX = 0, originY = 0;  // the main monitor's corner, layout coordinates
    double left = 0, top = 0, width = 0, height = 0;
};

std::optional<LayoutBox> layoutBox(WaylandConnection& connection) {
    const auto outputs = desktop::wayland::readOutputs(connection);
    if (!outputs || outputs->empty()) {
        return std::nullopt;
    }
    const auto monitors = desktop::wayland::monitorsOf(*outputs);
    desktop::Point origin;
    desktop::inGlobalCoordinates(monitors, &origin);
    double left = monitors[0].frame.x, top = monitors[0].frame.y;
    double right = left + monitors[0].frame.width, bottom = top + monitors[0].frame.height;
    for (const auto& m : monitors) {
        left = std::min(left, m.frame.x);
        top = std::min(top, m.frame.y);
        right = std::max(right, m.frame.x + m.frame.width);
        bottom = std::max(bottom, m.frame.y + m.frame.height);
    }
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return LayoutBox{origin.x, origin.y, left, top, right - left, bottom - top};
}

// One coordinate of a global point inside the box: 0 to extent, rounded to whole
// logical pixels, clamped at the edges (an extent of N places N positions, 0 to N-1).
std::uint32_t boxCoordinate(double global, double origin, double start, double extent) {
    const double value = std::isfinite(global) ? std::round(global + origin - start) : 0;
    return std::uint32_t(std::clamp(value, 0.0, extent - 1));
}

class WlrootsInputEvents : public RecordedInputEvents {
  public:
    void post(const InputEvent& event) override {
        if (!connected()) {
            return;
        }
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
        connection_->flush();
    }

    void expectText(std::u16string_view text) override {
        if (connected() && keyboard_) {
            keyboard_->expectText(text);
        }
    }

    std::optional<Point> pointerLocation() override {
        if (!connected()) {
            return std::nullopt;
        }
        const auto layout = wlroots::probePointer(*connection_, seat_);
        const auto box = layout ? layoutBox(*connection_) : std::nullopt;
        if (!box) {
            return std::nullopt;
        }
        return Point{layout->x - box->originX, layout->y - box->originY};
    }

    ~WlrootsInputEvents() override { disconnect(); }

  private:
    bool reachable() override { return connected(); }

    bool connected() {
        if (connection_ && !connection_->healthy()) {
            disconnect();
        }
        if (!connection_) {
            connect();
        }
        return connection_ != nullptr;
    }

    void connect() {
        auto connection = WaylandConnection::open();
        if (!connection) {
            return;
        }
        const auto seat = connection->find(wl_seat_interface.name);
        const auto keyboards = connection->find(zwp_virtual_keyboard_manager_v1_interface.name);
        const auto pointers = connection->find(zwlr_virtual_pointer_manager_v1_interface.name);
        if (!seat || !keyboards || !pointers) {
            return;
        }
        seat_ = static_cast<wl_seat*>(connection->bind(*seat, &wl_seat_interface, 1));
        keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            connection->bind(*keyboards, &zwp_virtual_keyboard_manager_v1_interface, 1));
        pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            connection->bind(*pointers, &zwlr_virtual_pointer_manager_v1_interface, 1));
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager_, seat_);
        keyboardDevice_ =
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_, seat_);
        keyboard_ = wlroots::VirtualKeyboard::create(keyboardDevice_);
        connection_ = std::move(connection);
        // The devices exist once the compositor has handled their creation; a refusal
        // (a compositor that grants virtual keyboards to no one) fails the connection.
        if (!connection_->roundtrip()) {
            disconnect();
        }
    }

    void disconnect() {
        keyboard_.reset();
        // Every proxy goes before the connection; on a connection that failed the
        // requests among these are dropped, and only the client's side is freed.
        if (keyboardDevice_) {
            zwp_virtual_keyboard_v1_destroy(keyboardDevice_);
        }
        if (pointer_) {
            zwlr_virtual_pointer_v1_destroy(pointer_);
        }
        if (keyboardManager_) {
            zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
        }
        if (pointerManager_) {
            zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
        }
        if (seat_) {
            wl_seat_destroy(seat_);
        }
        if (connection_ && connection_->healthy()) {
            connection_->flush();
        }
        keyboardDevice_ = nullptr;
        pointer_ = nullptr;
        keyboardManager_ = nullptr;
        pointerManager_ = nullptr;
        seat_ = nullptr;
        connection_.reset();
    }

    void moveTo(Point global) {
        const auto box = layoutBox(*connection_);
        if (!box) {
            return;
        }
        zwlr_virtual_pointer_v1_motion_absolute(
            pointer_, nowMs(), boxCoordinate(global.x, box->originX, box->left, box->width),
            boxCoordinate(global.y, box->originY, box->top, box->height), std::uint32_t(box->width),
            std::uint32_t(box->height));
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    void postMouse(const InputEvent& event) {
        // Every mouse event carries a position: a button event first brings the pointer
        // there. The click number has no counterpart; clients count by timing.
        moveTo(event.point);
        if (const auto button = buttonOfEvent(event.type, event.button)) {
            zwlr_virtual_pointer_v1_button(pointer_, nowMs(), evdev::buttonCode(*button),
                                           pressesButton(event.type)
                                               ? WL_POINTER_BUTTON_STATE_PRESSED
                                               : WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer_);
        }
    }

    // `clicks` wheel clicks on one axis, in the axis' own sign.
    void scrollAxis(std::uint32_t axis, std::int64_t clicks) {
        clicks = std::clamp(clicks, -kMaxScrollLines, kMaxScrollLines);
        if (clicks == 0) {
            return;
        }
        const std::uint32_t time = nowMs();
        zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, axis,
                                              wl_fixed_from_int(int(clicks) * kAxisPerLine),
                                              std::int32_t(clicks));
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    void postScroll(const InputEvent& event) {
        // The host's positive wheel 1 scrolls up, a negative vertical axis value. Its
        // positive wheel 2 scrolls left, which a positive horizontal value does as sway
        // delivers it (measured with GTK 3: +2 arrives as "left"). Pixel units (not used
        // by orv-actuate) are taken as lines too.
        const std::int64_t vertical = event.wheelCount >= 1 ? event.wheels[0] : 0;
        const std::int64_t horizontal = event.wheelCount >= 2 ? event.wheels[1] : 0;
        scrollAxis(WL_POINTER_AXIS_VERTICAL_SCROLL, -vertical);
        scrollAxis(WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontal);
    }

    void postKeyboard(const InputEvent& event) {
        if (!keyboard_) {
            return;
        }
        if (!event.unicode.empty()) {
            // The key-down event types the string; its key-up twin types nothing more.
            if (event.keyDown) {
                keyboard_->type(event.unicode);
            }
            return;
        }
        if (event.keyDown) {
            keyboard_->keyDown(event.virtualKey, event.flags.value_or(0));
        } else {
            keyboard_->keyUp(event.virtualKey);
        }
    }

    std::unique_ptr<WaylandConnection> connection_;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_v1* keyboardDevice_ = nullptr;
    std::unique_ptr<wlroots::VirtualKeyboard> keyboard_;
};

}  // namespace

bool wlrootsInputAnswers() {
    const auto connection = WaylandConnection::open();
    return connection && connection->find(wl_seat_interface.name) &&
           connection->find(zwp_virtual_keyboard_manager_v1_interface.name) &&
           connection->find(zwlr_virtual_pointer_manager_v1_interface.name);
}

std::unique_ptr<InputEvents> makeWlrootsInputEvents() {
    return std::make_unique<WlrootsInputEvents>();
}

}  // namespace orv::actuate
