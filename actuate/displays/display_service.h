// The display service of orv-actuate: which displays are active, where each lies in
// global display coordinates, its pixel size, and which one is main. The display
// topology reaches the displays only through this interface; desktop_displays.h
// implements it over the desktop model both programs share, and tests script it.
//
// Every operation is called on the single command thread, reads the service afresh and
// never throws; a service that cannot be reached is reported only through the results
// named below.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "actuate/displays/coordinates.h"

namespace orv::actuate {

// A display's identifier as the platform gives it.
using DisplayId = std::uint32_t;

class DisplayService {
  public:
    virtual ~DisplayService() = default;

    // The number of active displays, or nothing when the query fails.
    virtual std::optional<std::uint32_t> activeDisplayCount() = 0;

    // The identifiers of at most `maxDisplays` active displays in the platform's order
    // (the main display need not be first), or nothing when the query fails. Displays
    // may come and go between calls, so the list may be shorter than a count read
    // before.
    virtual std::optional<std::vector<DisplayId>> activeDisplayList(std::uint32_t maxDisplays) = 0;

    // The display's bounds in global display coordinates; a zero rectangle for an
    // identifier that names no display.
    virtual Rect displayBounds(DisplayId display) = 0;

    // Whether the display is the main one (the display whose top-left corner is the
    // origin); false for an identifier that names no display.
    virtual bool displayIsMain(DisplayId display) = 0;

    // The display's width and height in pixels; 0 for an identifier that names no
    // display.
    virtual std::uint64_t displayPixelsWide(DisplayId display) = 0;
    virtual std::uint64_t displayPixelsHigh(DisplayId display) = 0;

    // The main display's identifier; 0 when there is no display.
    virtual DisplayId mainDisplayId() = 0;
};

}  // namespace orv::actuate
