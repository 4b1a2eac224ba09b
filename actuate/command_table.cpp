#include "actuate/command_table.h"

#include <array>
#include <string_view>
#include <utility>

#include "actuate/displays/topology.h"
#include "actuate/fields.h"
#include "actuate/replies.h"
#include "common/unicode.h"

namespace orv::actuate {

namespace {

using Operation = Json (CommandTable::*)(const Json&, Json);

Point pointField(const Json& command, std::string_view xKey, std::string_view yKey) {
    return {numberField(command, xKey), numberField(command, yKey)};
}

}  // namespace

CommandTable::CommandTable(InputEvents& events, DisplayService& displays, AxCommands& ax,
                           Sleep sleep)
    : events_(events),
      displays_(displays),
      ax_(ax),
      sleep_(sleep),
      pointer_(events, sleep),
      keyboard_(events, sleep) {}

HandledCommand CommandTable::handle(const Json& command) {
    // "ping" and "quit" have no operation; the others are looked up in table order.
    static const std::array<std::pair<std::string_view, Operation>, 10> operations{{
        {"cursor", &CommandTable::cursor},
        {"topology", &CommandTable::topology},
        {"move", &CommandTable::move},
        {"click", &CommandTable::click},
        {"drag", &CommandTable::drag},
        {"scroll", &CommandTable::scroll},
        {"type", &CommandTable::type},
        {"key", &CommandTable::key},
        {"axSnapshot", &CommandTable::axSnapshot},
        {"axPerform", &CommandTable::axPerform},
    }};

    const std::int64_t id = integerField(command, "id");
    const std::string name = textField(command, "cmd");
    if (name == "ping") {
        return {okReply(id)};
    }
    if (name == "quit") {
        return {okReply(id), true};
    }
    for (const auto& [known, operation] : operations) {
        if (name == known) {
            return {(this->*operation)(command, okReply(id))};
        }
    }
    return {errorReply(id, unknownCommandError(name))};
}

Json CommandTable::cursor(const Json&, Json reply) {
    reply["observed"] = pointJson(pointer_.cursor());
    return reply;
}

Json CommandTable::topology(const Json&, Json reply) {
    addTopology(reply, readTopology(displays_));
    return reply;
}

Json CommandTable::move(const Json& command, Json reply) {
    const Point target = pointField(command, "x", "y");
    pointer_.move(target);
    sleep_(MOVE_SETTLE_WAIT);
    reply["requested"] = pointJson(target);
    reply["observed"] = pointJson(pointer_.cursor());
    return reply;
}

Json CommandTable::click(const Json& command, Json reply) {
    const Point target = pointField(command, "x", "y");
    pointer_.click(target, textField(command, "button", "left"), integerField(command, "count", 1));
    reply["requested"] = pointJson(target);
    reply["observed"] = pointJson(pointer_.cursor());
    return reply;
}

Json CommandTable::drag(const Json& command, Json reply) {
    const Point from = pointField(command, "x1", "y1");
    const Point to = pointField(command, "x2", "y2");
    pointer_.drag(from, to);
    reply["requested"] = pointJson(to);
    reply["observed"] = pointJson(pointer_.cursor());
    return reply;
}

Json CommandTable::scroll(const Json& command, Json reply) {
    pointer_.scroll(pointField(command, "x", "y"), integerField(command, "dx"),
                    integerField(command, "dy"));
    return reply;
}

Json CommandTable::type(const Json& command, Json reply) {
    keyboard_.typeText(toUtf16(textField(command, "text")));
    return reply;
}

Json CommandTable::key(const Json& command, Json reply) {
    if (auto keyCode = virtualKeyCode(integerField(command, "keycode"))) {
        keyboard_.keyCombo(*keyCode, modifierMask(integerField(command, "flags")));
    }
    return reply;
}

Json CommandTable::axSnapshot(const Json& command, Json reply) {
    return accessibilityReply(ax_.snapshot(textField(command, "bundleId")), std::move(reply));
}

Json CommandTable::axPerform(const Json& command, Json reply) {
    AxPerformRequest request;
    request.bundleId = textField(command, "bundleId");
    request.ref = integerField(command, "ref", -1);
    request.action = textField(command, "action", "press");
    request.expect = textField(command, "expect");
    if (request.action == "setValue") {
        request.text = textField(command, "text");
    }
    return accessibilityReply(ax_.perform(request), std::move(reply));
}

Json CommandTable::accessibilityReply(const AxOutcome& outcome, Json reply) {
    if (!outcome.ok) {
        return errorReply(reply["id"].get<std::int64_t>(), outcome.error);
    }
    if (outcome.result.is_object()) {
        for (const auto& [key, value] : outcome.result.items()) {
            if (key != "id" && key != "ok") {
                reply[key] = value;
            }
        }
    }
    return reply;
}

}  // namespace orv::actuate
