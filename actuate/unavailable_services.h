// The services orv-actuate uses when it was built without a back end for them: input
// events can never be created (every synthesised event is skipped), the pointer cannot
// be read and no display is active; the accessibility commands answer as when the
// accessibility service is not reachable.
#pragma once

#include "actuate/accessibility/ax_commands.h"
#include "actuate/displays/display_service.h"
#include "actuate/input/input_events.h"

namespace orv::actuate {

class UnavailableInputEvents : public InputEvents {
  public:
    std::optional<InputEvent> createMouseEvent(MouseEventType, Point, MouseButton) override {
        return std::nullopt;
    }
    std::optional<InputEvent> createScrollWheelEvent(ScrollUnit, std::uint32_t, std::int32_t,
                                                     std::int32_t, std::int32_t) override {
        return std::nullopt;
    }
    std::optional<InputEvent> createKeyboardEvent(std::uint16_t, bool) override {
        return std::nullopt;
    }
    void post(const InputEvent&) override {}
    std::optional<Point> pointerLocation() override { return std::nullopt; }
};

class UnavailableDisplays : public DisplayService {
  public:
    std::optional<std::uint32_t> activeDisplayCount() override { return std::nullopt; }
    std::optional<std::vector<DisplayId>> activeDisplayList(std::uint32_t) override {
        return std::nullopt;
    }
    Rect displayBounds(DisplayId) override { return {}; }
    bool displayIsMain(DisplayId) override { return false; }
    std::uint64_t displayPixelsWide(DisplayId) override { return 0; }
    std::uint64_t displayPixelsHigh(DisplayId) override { return 0; }
    DisplayId mainDisplayId() override { return 0; }
};

class UnavailableAxCommands : public AxCommands {
  public:
    AxOutcome snapshot(const std::string&) override { return {false, AX_PERMISSION_ERROR}; }
    AxOutcome perform(const AxPerformRequest&) override { return {false, AX_PERMISSION_ERROR}; }
};

}  // namespace orv::actuate
