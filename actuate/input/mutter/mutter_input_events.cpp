#include "actuate/input/mutter/mutter_input_events.h"

#include <chrono>
#include <cmath>
#include <map>

#include "actuate/input/evdev/evdev_buttons.h"
#include "actuate/input/mutter/remote_desktop_session.h"
#include "actuate/input/xkb/mac_key_table.h"
#include "common/desktop/monitor_layout.h"
#include "common/desktop/mutter/mutter_bus.h"
#include "common/unicode.h"

namespace orv::actuate {

namespace {

using Clock = std::chrono::steady_clock;
using mutter::RemoteDesktopSession;

// Mutter's wheel axes.
constexpr std::uint32_t AXIS_VERTICAL = 0;
constexpr std::uint32_t AXIS_HORIZONTAL = 1;

// A failed opening is not tried again sooner than this.
constexpr auto REOPEN_PAUSE = std::chrono::seconds(2);

class MutterInputEvents final : public RecordedInputEvents {
  public:
    void post(const InputEvent& event) override {
        RemoteDesktopSession* s = session();
        if (!s) {
            return;
        }
        switch (event.kind) {
            case InputEvent::Kind::mouse:
                postMouse(*s, event);
                break;
            case InputEvent::Kind::scroll:
                postScroll(*s, event);
                break;
            case InputEvent::Kind::keyboard:
                postKeyboard(*s, event);
                break;
        }
    }

    std::optional<Point> pointerLocation() override {
        RemoteDesktopSession* s = session();
        if (!s) {
            return std::nullopt;
        }
        const auto layout = s->pointerPosition();
        if (!layout) {
            return std::nullopt;
        }
        return Point{layout->first - origin_.x, layout->second - origin_.y};
    }

    // The paste of the text starts now rather than after the pause that tells a text
    // in pieces has ended.
    void textEnded() override {
        if (session_ && session_->usable()) {
            session_->endPaste();
        }
    }

  private:
    bool reachable() override { return session() != nullptr; }

    // The open session, opening one when there is none or it broke.
    RemoteDesktopSession* session() {
        if (session_ && session_->usable()) {
            return session_.get();
        }
        if (session_) {
            session_.reset();
            held_.clear();  // the keys went with the session
        }
        if (lastFailure_ && Clock::now() - *lastFailure_ < REOPEN_PAUSE) {
            return nullptr;
        }
        std::string error;
        session_ = RemoteDesktopSession::open(&error);
        if (!session_) {
            lastFailure_ = Clock::now();
            return nullptr;
        }
        lastFailure_.reset();
        std::vector<desktop::Monitor> monitors;
        for (const auto& monitor : session_->monitors()) {
            monitors.push_back(monitor.monitor);
        }
        desktop::inGlobalCoordinates(monitors, &origin_);
        return session_.get();
    }

    void postMouse(RemoteDesktopSession& s, const InputEvent& event) {
        // Every mouse event carries a position: a button event first brings the pointer
        // there. The click state has no counterpart; clients count clicks by timing.
        if (!std::isfinite(event.point.x) || !std::isfinite(event.point.y)) {
            return;
        }
        s.moveTo(event.point.x + origin_.x, event.point.y + origin_.y);
        if (const auto button = buttonOfEvent(event.type, event.button)) {
            s.button(static_cast<std::int32_t>(evdev::buttonCode(*button)),
                     pressesButton(event.type));
        }
    }

    void postScroll(RemoteDesktopSession& s, const InputEvent& event) {
        // Wheel 1 positive scrolls up, wheel 2 positive scrolls left. Mutter's vertical
        // steps count the other way (positive scrolls down); its horizontal steps, as
        // GTK 3 receives them from Mutter 43, count the same way. Pixel units (not used
        // by orv-actuate) count as lines.
        const std::int64_t vertical = event.wheelCount >= 1 ? event.wheels[0] : 0;
        const std::int64_t horizontal = event.wheelCount >= 2 ? event.wheels[1] : 0;
        if (vertical != 0) {
            s.scroll(AXIS_VERTICAL, static_cast<std::int32_t>(std::max<std::int64_t>(
                                        -vertical, std::numeric_limits<std::int32_t>::min())));
        }
        if (horizontal != 0) {
            s.scroll(AXIS_HORIZONTAL, static_cast<std::int32_t>(horizontal));
        }
    }

    void postKeyboard(RemoteDesktopSession& s, const InputEvent& event) {
        if (!event.unicode.empty()) {
            // The key-down event types the string; its key-up twin types nothing more.
            if (event.keyDown) {
                s.queuePaste(toUtf8(event.unicode));
            }
            return;
        }
        if (event.keyDown) {
            const auto sym = xkb::keysymForMacKeyCode(event.virtualKey);
            if (!sym || held_.count(event.virtualKey)) {
                return;
            }
            auto modifiers = xkb::heldModifierKeysyms(event.flags.value_or(0));
            for (auto modifier : modifiers) {
                s.keysym(modifier, true);
            }
            s.keysym(*sym, true);
            held_[event.virtualKey] = Held{*sym, std::move(modifiers)};
            return;
        }
        auto held = held_.find(event.virtualKey);
        if (held == held_.end()) {
            return;
        }
        s.keysym(held->second.keysym, false);
        for (auto it = held->second.modifiers.rbegin(); it != held->second.modifiers.rend(); ++it) {
            s.keysym(*it, false);
        }
        held_.erase(held);
    }

    // A key pressed by a key-down event, with the modifiers pressed for it.
    struct Held {
        xkb::Keysym keysym = 0;
        std::vector<xkb::Keysym> modifiers;
    };

    std::unique_ptr<RemoteDesktopSession> session_;
    std::optional<Clock::time_point> lastFailure_;
    desktop::Point origin_;  // the main monitor's corner in Mutter's layout
    std::map<std::uint16_t, Held> held_;
};

}  // namespace

bool mutterInputAnswers() {
    return desktop::mutter::sessionNameHasOwner(desktop::mutter::REMOTE_DESKTOP_NAME);
}

std::unique_ptr<InputEvents> makeMutterInputEvents() {
    return std::make_unique<MutterInputEvents>();
}

}  // namespace orv::actuate
