// The seam between the command loop and the accessibility commands: the loop reads the
// fields, an AxCommands carries out "axSnapshot" and "axPerform".
#pragma once

#include <cstdint>
#include <string>

#include "common/json_line.h"

namespace orv::actuate {

// The error text of both commands when the accessibility service cannot be used.
inline constexpr const char* AX_PERMISSION_ERROR =
    "accessibility permission is not granted to Orivane (System Settings \u2192 Privacy & "
    "Security \u2192 Accessibility)";

// Follows the application's identifier when a snapshot ran out of time before it could
// list anything: the application is hung, stopped or too slow for the snapshot's time.
inline constexpr const char* AX_NO_ANSWER_SUFFIX = " did not answer in time";

// Follows the application's identifier when the application cannot be reached because
// it started before the platform's accessibility was turned on for the session.
inline constexpr const char* AX_RESTART_SUFFIX =
    " started before accessibility was turned on: restart it to inspect its controls";

// Follows the application's identifier when what it sent could not be held in memory.
inline constexpr const char* AX_CANNOT_HOLD_SUFFIX = " sent more than could be held";

struct AxPerformRequest {
    std::string bundleId;
    std::int64_t ref = -1;
    std::string action = "press";
    std::string expect;
    std::string text;  // read only for "setValue"
};

// The outcome of one accessibility command: on success `result` holds the keys the
// reply carries beside "id" and "ok" ("elements" or "performed"); on failure `error`
// holds the reply's error text.
struct AxOutcome {
    bool ok = false;
    std::string error;
    Json result = Json::object();
};

class AxCommands {
  public:
    virtual ~AxCommands() = default;
    virtual AxOutcome snapshot(const std::string& bundleId) = 0;
    virtual AxOutcome perform(const AxPerformRequest& request) = 0;
};

}  // namespace orv::actuate
