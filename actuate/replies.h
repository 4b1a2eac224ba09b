// The shapes of orv-actuate's output lines: the ready line, successful and failed
// replies, and the nested point, rectangle and display entry objects.
#pragma once

#include <cstdint>
#include <string_view>

#include "actuate/displays/topology.h"
#include "actuate/input/input_events.h"
#include "common/json_line.h"

namespace orv::actuate {

// {"ready":true}, the first line the program writes.
Json readyLine();

// {"id":id,"ok":true}; result keys are added by the caller.
Json okReply(std::int64_t id);

// {"id":id,"ok":false,"error":text}.
Json errorReply(std::int64_t id, std::string_view error);

// The error text of a command name that is not in the command table.
std::string unknownCommandError(std::string_view name);

// The error text of a command that failed in a way no other text covers (the program
// ran out of memory, say): "<name> could not be carried out: <what>".
std::string commandFailedError(std::string_view name, std::string_view what);

Json pointJson(Point point);
Json rectJson(Rect rect);
Json displayEntryJson(const DisplayEntry& display);

// The result keys of "topology": "count", "main" and "displays".
void addTopology(Json& reply, const Topology& topology);

}  // namespace orv::actuate
