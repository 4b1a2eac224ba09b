#include "tests/fakes/recording_input_events.h"

#include <cstdio>

#include "common/unicode.h"

namespace orv::fakes {

using namespace actuate;

namespace {

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string describeEvent(const InputEvent& event) {
    std::string text;
    switch (event.kind) {
        case InputEvent::Kind::mouse:
            text = "mouse " + std::to_string(static_cast<unsigned>(event.type)) + " (" +
                   number(event.point.x) + "," + number(event.point.y) + ") b" +
                   std::to_string(static_cast<unsigned>(event.button));
            if (event.clickState) {
                text += " state " + std::to_string(*event.clickState);
            }
            break;
        case InputEvent::Kind::scroll:
            text = std::string("scroll ") + (event.units == ScrollUnit::line ? "line " : "pixel ") +
                   std::to_string(event.wheelCount) + " (" + std::to_string(event.wheels[0]) + "," +
                   std::to_string(event.wheels[1]) + "," + std::to_string(event.wheels[2]) + ")";
            break;
        case InputEvent::Kind::keyboard:
            text = "key " + std::to_string(event.virtualKey) + (event.keyDown ? " down" : " up");
            if (!event.unicode.empty()) {
                text += " \"" + toUtf8(event.unicode) + "\"";
            }
            break;
    }
    if (event.flags) {
        char mask[32];
        std::snprintf(mask, sizeof mask, " flags 0x%llx",
                      static_cast<unsigned long long>(*event.flags));
        text += mask;
    }
    return text;
}

}  // namespace

std::string describe(const Recorded& entry) {
    if (entry.posted) {
        return describeEvent(*entry.posted);
    }
    return "wait " + std::to_string(entry.wait.count());
}

Sleep RecordingInputEvents::sleeper() {
    return [this](std::chrono::microseconds wait) {
        Recorded entry;
        entry.wait = wait;
        entry.at = Clock::now();
        sleepFor(wait);
        entry.end = Clock::now();
        log.push_back(entry);
    };
}

std::vector<std::string> RecordingInputEvents::described() const {
    std::vector<std::string> lines;
    for (const Recorded& entry : log) {
        lines.push_back(describe(entry));
    }
    return lines;
}

std::vector<std::string> RecordingInputEvents::shortWaits() const {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    std::vector<std::string> problems;
    const Recorded* previousPost = nullptr;
    microseconds waitedSince{0};
    for (std::size_t i = 0; i < log.size(); ++i) {
        const Recorded& entry = log[i];
        if (!entry.posted) {
            waitedSince += entry.wait;
            if (entry.end - entry.at < entry.wait) {
                problems.push_back(
                    "entry " + std::to_string(i) + ": wait of " +
                    std::to_string(entry.wait.count()) + " us lasted " +
                    std::to_string(duration_cast<microseconds>(entry.end - entry.at).count()) +
                    " us");
            }
            continue;
        }
        if (previousPost && entry.at - previousPost->at < waitedSince) {
            problems.push_back(
                "entry " + std::to_string(i) + ": posted " +
                std::to_string(duration_cast<microseconds>(entry.at - previousPost->at).count()) +
                " us after the previous event, waits asked " + std::to_string(waitedSince.count()) +
                " us");
        }
        previousPost = &entry;
        waitedSince = microseconds{0};
    }
    return problems;
}

std::optional<InputEvent> RecordingInputEvents::createMouseEvent(MouseEventType type, Point point,
                                                                 MouseButton button) {
    if (!canCreateMouse) {
        return std::nullopt;
    }
    return mouseEventRecord(type, point, button);
}

std::optional<InputEvent> RecordingInputEvents::createScrollWheelEvent(ScrollUnit units,
                                                                       std::uint32_t wheelCount,
                                                                       std::int32_t wheel1,
                                                                       std::int32_t wheel2,
                                                                       std::int32_t wheel3) {
    if (!canCreateScroll) {
        return std::nullopt;
    }
    return scrollEventRecord(units, wheelCount, wheel1, wheel2, wheel3);
}

std::optional<InputEvent> RecordingInputEvents::createKeyboardEvent(std::uint16_t virtualKey,
                                                                    bool keyDown) {
    if (!canCreateKeyboard) {
        return std::nullopt;
    }
    return keyboardEventRecord(virtualKey, keyDown);
}

void RecordingInputEvents::post(const InputEvent& event) {
    Recorded entry;
    entry.posted = event;
    entry.at = entry.end = Clock::now();
    log.push_back(entry);
    if (event.kind == InputEvent::Kind::mouse) {
        pointer = event.point;
    }
}

std::optional<std::uint32_t> RecordingInputEvents::activeDisplayCount() {
    if (countFails) {
        return std::nullopt;
    }
    auto count = static_cast<std::uint32_t>(displays.size());
    if (displaysAfterCount) {
        displays = *displaysAfterCount;
    }
    return count;
}

std::optional<std::vector<DisplayId>> RecordingInputEvents::activeDisplayList(
    std::uint32_t maxDisplays) {
    listRequests.push_back(maxDisplays);
    if (listFails) {
        return std::nullopt;
    }
    std::vector<DisplayId> ids;
    for (const FakeDisplay& display : displays) {
        if (ids.size() < maxDisplays) {
            ids.push_back(display.id);
        }
    }
    return ids;
}

const FakeDisplay* RecordingInputEvents::find(DisplayId display) const {
    for (const FakeDisplay& candidate : displays) {
        if (candidate.id == display) {
            return &candidate;
        }
    }
    return nullptr;
}

Rect RecordingInputEvents::displayBounds(DisplayId display) {
    const FakeDisplay* found = find(display);
    return found ? found->bounds : Rect{};
}

bool RecordingInputEvents::displayIsMain(DisplayId display) {
    const FakeDisplay* found = find(display);
    return found && found->isMain;
}

std::uint64_t RecordingInputEvents::displayPixelsWide(DisplayId display) {
    const FakeDisplay* found = find(display);
    return found ? found->pixelsWide : 0;
}

std::uint64_t RecordingInputEvents::displayPixelsHigh(DisplayId display) {
    const FakeDisplay* found = find(display);
    return found ? found->pixelsHigh : 0;
}

}  // namespace orv::fakes
