// The desktop as both programs see it: the monitors and the top-level windows of the
// user's session, in global display coordinates.
//
// Global display coordinates are doubles in points with the origin at the top-left
// corner of the main monitor (see monitor_layout.h), x growing to the right and y
// downwards; a monitor left of or above the main one has negative coordinates. Every
// reader of a desktop technology (desktop/<technology>/) fills these records with the
// same rules, so that orv-listen's content and orv-actuate's topology name the same
// monitor by the same id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::desktop {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Frame&) const = default;
};

// A monitor's identifier, stable for as long as the monitor is configured.
using MonitorId = std::uint32_t;

struct Monitor {
    MonitorId id = 0;
    Frame frame;  // global coordinates
    bool primary = false;
    std::uint64_t pixelsWide = 0;
    std::uint64_t pixelsHigh = 0;
    bool operator==(const Monitor&) const = default;
};

struct Window {
    std::uint64_t id = 0;             // the technology's window identifier
    std::optional<std::int32_t> pid;  // the process the window says it belongs to
    std::optional<std::string> title;
    Frame frame;            // global coordinates
    bool viewable = false;  // mapped, and every ancestor mapped
    bool hidden = false;    // minimised or otherwise hidden by the shell
    bool desktop = false;   // the desktop's own background window
};

struct Desktop {
    std::vector<Monitor> monitors;  // in the display server's order
    std::vector<Window> windows;    // in the display server's order
};

}  // namespace orv::desktop
