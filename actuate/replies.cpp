#include "actuate/replies.h"

namespace orv::actuate {

Json readyLine() {
    return Json{{"ready", true}};
}

Json okReply(std::int64_t id) {
    return Json{{"id", id}, {"ok", true}};
}

Json errorReply(std::int64_t id, std::string_view error) {
    return Json{{"id", id}, {"ok", false}, {"error", error}};
}

std::string unknownCommandError(std::string_view name) {
    return "unknown cmd " + std::string(name);
}

std::string commandFailedError(std::string_view name, std::string_view what) {
    return std::string(name) + " could not be carried out: " + std::string(what);
}

Json pointJson(Point point) {
    return Json{{"x", point.x}, {"y", point.y}};
}

Json rectJson(Rect rect) {
    return Json{{"x", rect.x}, {"y", rect.y}, {"w", rect.w}, {"h", rect.h}};
}

Json displayEntryJson(const DisplayEntry& display) {
    return Json{{"id", display.id},         {"x", display.bounds.x},   {"y", display.bounds.y},
                {"w", display.bounds.w},    {"h", display.bounds.h},   {"main", display.isMain},
                {"pw", display.pixelsWide}, {"ph", display.pixelsHigh}};
}

void addTopology(Json& reply, const Topology& topology) {
    Json displays = Json::array();
    for (const DisplayEntry& display : topology.displays) {
        displays.push_back(displayEntryJson(display));
    }
    reply["count"] = topology.displays.size();
    reply["main"] = rectJson(topology.main);
    reply["displays"] = std::move(displays);
}

}  // namespace orv::actuate
