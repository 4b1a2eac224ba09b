#include "actuate/input/kwin/kwin_input_events.h"

#include <wayland-client.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "actuate/input/evdev/evdev_buttons.h"
#include "actuate/input/kwin/data_control_clipboard.h"
#include "actuate/input/kwin/kwin_connection.h"
#include "actuate/input/xkb/keysym_text.h"
#include "actuate/input/xkb/mac_key_table.h"
#include "actuate/input/xkb/typing_plan.h"
#include "common/desktop/kwin/kwin_workspace.h"
#include "common/desktop/kwin/xdg_output_monitors.h"
#include "common/desktop/monitor_layout.h"
#include "common/unicode.h"
#include "fake-input-client-protocol.h"

namespace orv::actuate {

namespace {

using kwin::KwinConnection;
using kwin::LayoutKey;
using kwin::LayoutKeymap;

constexpr std::uint32_t PRESSED = 1;
constexpr std::uint32_t RELEASED = 0;

// The most scroll lines one event turns into axis steps, per axis.
constexpr std::int64_t MAX_SCROLL_LINES = 1000;
// The axis distance of one wheel line, as mouse wheels report it to Wayland clients.
constexpr double AXIS_PER_LINE = 10;

wl_fixed_t fixedCoordinate(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    // wl_fixed_t holds 23 integer bits.
    return wl_fixed_from_double(std::clamp(value, -8388000.0, 8388000.0));
}

// Text the layout cannot type arrives in chunks a few milliseconds apart; it is
// gathered and pasted at once when the text has ended, before any other event, or once
// no chunk came for COALESCE_WAIT (chunks whose end is never told): every paste changes
// the clipboard, and an application that is still reading one paste when the next
// changes the clipboard loses it.
constexpr std::chrono::milliseconds COALESCE_WAIT{25};

class KwinInputEvents : public RecordedInputEvents {
  public:
    // Connects at once: the fake device exists only while its connection does, and KWin
    // gives the seat a pointer and a keyboard only while some device has them, so
    // applications must see the device before the first event comes, not with it.
    KwinInputEvents() : flusher_([this] { flushLoop(); }) {
        std::lock_guard lock(mutex_);
        kwin_.ensure();
    }

    ~KwinInputEvents() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        flusher_.join();
        std::lock_guard lock(mutex_);
        flushPending();
    }

    void post(const InputEvent& event) override {
        std::lock_guard lock(mutex_);
        if (!kwin_.ensure()) {
            return;
        }
        if (event.kind == InputEvent::Kind::keyboard && !event.unicode.empty()) {
            // The key-down event types the string; its key-up twin types nothing more.
            if (event.keyDown) {
                typeOrGather(event.unicode);
            }
            return;
        }
        flushPending();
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
        kwin_.flush();
    }

    std::optional<Point> pointerLocation() override {
        std::lock_guard lock(mutex_);
        flushPending();
        if (!kwin_.ensure()) {
            return std::nullopt;
        }
        // The monitors are read over the connection the motion went out on: KWin has
        // handled every motion sent before by the time it answers.
        const auto monitors = desktop::kwin::readCompositorMonitors(kwin_.display());
        if (!monitors) {
            return std::nullopt;
        }
        std::string why;
        const auto cursor = desktop::kwin::kwinCursor(scripting_, &why);
        if (!cursor) {
            // Said once for each new reason, not at every pointer command.
            if (why != cursorFailure_) {
                std::fprintf(stderr, "[orv-actuate] KWin did not tell the pointer position: %s\n",
                             why.c_str());
                cursorFailure_ = why;
            }
            return std::nullopt;
        }
        cursorFailure_.clear();
        desktop::Point origin;
        desktop::inGlobalCoordinates(*monitors, &origin);
        return Point{cursor->x - origin.x, cursor->y - origin.y};
    }

    // The flusher pastes at once, while the command waits after the last chunk; any
    // event after it waits for the paste.
    void textEnded() override {
        std::lock_guard lock(mutex_);
        if (!pending_.empty()) {
            flushAt_ = std::chrono::steady_clock::now();
            wake_.notify_all();
        }
    }

  private:
    bool reachable() override {
        std::lock_guard lock(mutex_);
        return kwin_.ensure();
    }

    void flushLoop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!flushAt_) {
                wake_.wait(lock);
            } else if (wake_.wait_until(lock, *flushAt_) == std::cv_status::timeout) {
                flushPending();
            }
        }
    }

    // Whether the layout has a key for every character (control characters that have
    // none type nothing).
    bool typableByKeys(const LayoutKeymap& keymap, const std::u32string& text) {
        for (const char32_t c : text) {
            if (!keyOf(keymap, c) && !xkb::isControlCharacter(c)) {
                return false;
            }
        }
        return true;
    }

    void typeOrGather(std::u16string_view units) {
        const LayoutKeymap* keymap = kwin_.keymap();
        if (!keymap) {
            return;
        }
        if (pending_.empty() && typableByKeys(*keymap, xkb::codePoints(units))) {
            typeKeys(*keymap, xkb::codePoints(units));
            kwin_.flush();
            return;
        }
        pending_.append(units);
        flushAt_ = std::chrono::steady_clock::now() + COALESCE_WAIT;
        wake_.notify_all();
    }

    // Pastes the gathered text; the mutex is held.
    void flushPending() {
        flushAt_.reset();
        if (pending_.empty()) {
            return;
        }
        const std::u16string text = std::move(pending_);
        pending_.clear();
        if (kwin_.ensure()) {
            type(text);
            kwin_.flush();
        }
    }

    void typeKeys(const LayoutKeymap& keymap, const std::u32string& text) {
        for (const char32_t c : text) {
            if (const auto stroke = keyOf(keymap, c)) {
                tap(strokeCodes(keymap, *stroke));
            }
        }
    }

    void postMouse(const InputEvent& event) {
        // Global coordinates start at the main monitor's corner; KWin's at its own origin.
        const auto monitors = desktop::kwin::readCompositorMonitors(kwin_.display());
        if (!monitors) {
            return;
        }
        desktop::Point origin;
        desktop::inGlobalCoordinates(*monitors, &origin);
        org_kde_kwin_fake_input_pointer_motion_absolute(kwin_.fakeInput(),
                                                        fixedCoordinate(event.point.x + origin.x),
                                                        fixedCoordinate(event.point.y + origin.y));
        if (const auto button = buttonOfEvent(event.type, event.button)) {
            org_kde_kwin_fake_input_button(kwin_.fakeInput(), evdev::buttonCode(*button),
                                           pressesButton(event.type) ? PRESSED : RELEASED);
        }
    }

    void scrollAxis(std::uint32_t axis, std::int64_t lines) {
        const double step = lines > 0 ? AXIS_PER_LINE : -AXIS_PER_LINE;
        for (std::int64_t i = 0; i < std::min(std::abs(lines), MAX_SCROLL_LINES); ++i) {
            org_kde_kwin_fake_input_axis(kwin_.fakeInput(), axis, wl_fixed_from_double(step));
        }
    }

    void postScroll(const InputEvent& event) {
        // Positive host values scroll up and left; positive Wayland axis values down and
        // right. Pixel units are taken as lines, as on X11.
        const std::int64_t vertical = event.wheelCount >= 1 ? event.wheels[0] : 0;
        const std::int64_t horizontal = event.wheelCount >= 2 ? event.wheels[1] : 0;
        scrollAxis(WL_POINTER_AXIS_VERTICAL_SCROLL, -vertical);
        scrollAxis(WL_POINTER_AXIS_HORIZONTAL_SCROLL, -horizontal);
    }

    void key(std::uint32_t code, bool press) {
        org_kde_kwin_fake_input_keyboard_key(kwin_.fakeInput(), code, press ? PRESSED : RELEASED);
    }

    // The key's own codes in press order: level modifiers, then the key.
    std::vector<std::uint32_t> strokeCodes(const LayoutKeymap& keymap, const LayoutKey& stroke) {
        std::vector<std::uint32_t> codes;
        if (stroke.shift) {
            if (const auto shift = keymap.shiftCode()) {
                codes.push_back(*shift);
            }
        }
        if (stroke.level3) {
            if (const auto level3 = keymap.level3Code()) {
                codes.push_back(*level3);
            }
        }
        codes.push_back(stroke.evdevCode);
        return codes;
    }

    void tap(const std::vector<std::uint32_t>& codes) {
        for (const std::uint32_t code : codes) {
            key(code, true);
        }
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
            key(*it, false);
        }
    }

    // The key of a character the layout can type, control characters included.
    std::optional<LayoutKey> keyOf(const LayoutKeymap& keymap, char32_t c) {
        if (xkb::isControlCharacter(c)) {
            const auto keysym = xkb::keysymForControlCharacter(c);
            return keysym ? keymap.keyFor(*keysym) : std::nullopt;
        }
        return keymap.keyForCharacter(c);
    }

    void pasteText(const LayoutKeymap& keymap, const std::u32string& run) {
        kwin::DataControlClipboard* clipboard = kwin_.clipboard();
        const auto control = keymap.keyFor(xkb::XK_Control_L);
        const auto v = keymap.keyFor('v');
        if (!clipboard || !control || !v || run.empty()) {
            return;
        }
        std::u16string units;
        for (const char32_t c : run) {
            if (c > 0xffff) {
                units.push_back(char16_t(0xd800 + ((c - 0x10000) >> 10)));
                units.push_back(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
            } else {
                units.push_back(char16_t(c));
            }
        }
        clipboard->paste(toUtf8(units), [&] {
            tap({control->evdevCode, v->evdevCode});
            kwin_.flush();
        });
    }

    void type(std::u16string_view units) {
        const LayoutKeymap* keymap = kwin_.keymap();
        const std::u32string text = xkb::codePoints(units);
        if (!keymap || text.empty()) {
            return;
        }
        if (typableByKeys(*keymap, text)) {
            typeKeys(*keymap, text);
            return;
        }
        // Text with characters the layout lacks is pasted whole between the control
        // characters, which are keys; control characters without a key type nothing.
        std::u32string run;
        for (const char32_t c : text) {
            if (!xkb::isControlCharacter(c)) {
                run.push_back(c);
                continue;
            }
            pasteText(*keymap, run);
            run.clear();
            if (const auto stroke = keyOf(*keymap, c)) {
                tap(strokeCodes(*keymap, *stroke));
                kwin_.flush();
            }
        }
        pasteText(*keymap, run);
    }

    void keyDown(std::uint16_t virtualKey, std::uint64_t macFlags) {
        keyUp(virtualKey);  // a key already down is released first, as a keyboard would
        const LayoutKeymap* keymap = kwin_.keymap();
        const auto keysym = xkb::keysymForMacKeyCode(virtualKey);
        const auto stroke = keymap && keysym ? keymap->keyFor(*keysym) : std::nullopt;
        if (!stroke) {
            return;  // a key the layout lacks: nothing is posted
        }
        std::vector<std::uint32_t> codes;
        for (const xkb::Keysym modifier : xkb::heldModifierKeysyms(macFlags)) {
            if (const auto modifierKey = keymap->keyFor(modifier)) {
                codes.push_back(modifierKey->evdevCode);
            }
        }
        for (const std::uint32_t code : strokeCodes(*keymap, *stroke)) {
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) {
                codes.push_back(code);
            }
        }
        for (const std::uint32_t code : codes) {
            key(code, true);
        }
        held_[virtualKey] = std::move(codes);
    }

    void keyUp(std::uint16_t virtualKey) {
        const auto it = held_.find(virtualKey);
        if (it == held_.end()) {
            return;
        }
        for (auto code = it->second.rbegin(); code != it->second.rend(); ++code) {
            key(*code, false);
        }
        held_.erase(it);
    }

    void postKeyboard(const InputEvent& event) {
        if (event.keyDown) {
            keyDown(event.virtualKey, event.flags.value_or(0));
        } else {
            keyUp(event.virtualKey);
        }
    }

    // Guards everything below against the flusher thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::u16string pending_;  // gathered text not yet pasted
    std::optional<std::chrono::steady_clock::time_point> flushAt_;
    bool stopping_ = false;
    KwinConnection kwin_;
    desktop::kwin::KwinScripting scripting_;  // the pointer position, from a KWin script
    std::string cursorFailure_;               // why the last read failed, once said
    // Keys down between keyDown and keyUp: the evdev codes pressed, in press order.
    std::map<std::uint16_t, std::vector<std::uint32_t>> held_;
    std::thread flusher_;  // last: it starts once the members it uses are there
};

}  // namespace

bool kwinInputAnswers() {
    KwinConnection probe;
    return probe.ensure();
}

std::unique_ptr<InputEvents> makeKwinInputEvents() {
    return std::make_unique<KwinInputEvents>();
}

}  // namespace orv::actuate
