// What orv-inspect tells its user about one inspection: a readable text, or the same
// facts as one JSON object for programs (the demo host reads it).
#pragma once

#include <string>

#include "tools/inspector/inspection.h"

namespace orv::inspect {

std::string textReport(const Inspection& inspection);
Json jsonReport(const Inspection& inspection);

// "well-formed", or "malformed at byte offset N: message".
std::string verdict(const Inspection& inspection);

// Every reply and event, one JSON line each:
// {"offset":N,"capture":C,"audioMs":M,"message":{...}}.
std::string eventLines(const StreamContent& content);

}  // namespace orv::inspect
