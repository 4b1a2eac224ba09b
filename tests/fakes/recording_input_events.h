// A test double of the input-event and display services: records every posted event
// and every wait with the time it happened, answers the pointer and display queries
// from plain fields, and can refuse to create events.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "actuate/displays/topology.h"
#include "actuate/input/input_events.h"
#include "actuate/input/sleep.h"

namespace orv::fakes {

using Clock = std::chrono::steady_clock;

// One entry of the log: a posted event, or a wait of `wait` that began at `at` and
// ended at `end`.
struct Recorded {
    std::optional<actuate::InputEvent> posted;
    std::chrono::microseconds wait{0};
    Clock::time_point at;
    Clock::time_point end;
};

// A readable one-line form of an entry, for tables of expected sequences:
//   "mouse 1 (10,20) b0 state 1", "scroll line 2 (-3,4,0)",
//   "key 0 down \"abc\" flags 0x100000", "wait 9000".
std::string describe(const Recorded& entry);

// A display as the queries report it.
using FakeDisplay = actuate::DisplayEntry;

class RecordingInputEvents : public actuate::InputEvents, public actuate::DisplayService {
  public:
    // Whether events of each kind can be created.
    bool canCreateMouse = true;
    bool canCreateScroll = true;
    bool canCreateKeyboard = true;

    // What pointerLocation answers; posted mouse events move it to their point.
    std::optional<actuate::Point> pointer;

    // The displays the queries report. When `displaysAfterCount` is set, the display set
    // changes to it right after the count query (a display added or removed between the
    // two queries of one topology read).
    std::vector<FakeDisplay> displays;
    std::optional<std::vector<FakeDisplay>> displaysAfterCount;
    bool countFails = false;
    bool listFails = false;
    actuate::DisplayId mainId = 0;
    std::vector<std::uint32_t> listRequests;  // maxDisplays of each list query

    std::vector<Recorded> log;
    // Where in the log each textEnded() came: the number of entries logged before it.
    std::vector<std::size_t> textEnds;

    // A wait that really sleeps (with the program's own sleep) and is logged.
    actuate::Sleep sleeper();

    // The log in readable form.
    std::vector<std::string> described() const;

    // Every gap between two consecutive posted events that is shorter than the waits
    // logged between them, and every logged wait that lasted less than asked, as
    // readable messages; empty when all waits were honoured.
    std::vector<std::string> shortWaits() const;

    std::optional<actuate::InputEvent> createMouseEvent(actuate::MouseEventType type,
                                                        actuate::Point point,
                                                        actuate::MouseButton button) override;
    std::optional<actuate::InputEvent> createScrollWheelEvent(actuate::ScrollUnit units,
                                                              std::uint32_t wheelCount,
                                                              std::int32_t wheel1,
                                                              std::int32_t wheel2,
                                                              std::int32_t wheel3) override;
    std::optional<actuate::InputEvent> createKeyboardEvent(std::uint16_t virtualKey,
                                                           bool keyDown) override;
    void post(const actuate::InputEvent& event) override;
    std::optional<actuate::Point> pointerLocation() override { return pointer; }
    void textEnded() override { textEnds.push_back(log.size()); }
    std::optional<std::uint32_t> activeDisplayCount() override;
    std::optional<std::vector<actuate::DisplayId>> activeDisplayList(
        std::uint32_t maxDisplays) override;
    actuate::Rect displayBounds(actuate::DisplayId display) override;
    bool displayIsMain(actuate::DisplayId display) override;
    std::uint64_t displayPixelsWide(actuate::DisplayId display) override;
    std::uint64_t displayPixelsHigh(actuate::DisplayId display) override;
    actuate::DisplayId mainDisplayId() override { return mainId; }

  private:
    const FakeDisplay* find(actuate::DisplayId display) const;
};

}  // namespace orv::fakes
