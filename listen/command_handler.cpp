#include "listen/command_handler.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "listen/io/output.h"

namespace orv::listen {
namespace {

// Booleans are not numbers here: {"id":true} has no usable id.
std::optional<std::int64_t> usableId(const orv::Json& command) {
    auto it = command.find("id");
    if (it == command.end()) {
        return std::nullopt;
    }
    return integralValue(*it);
}

bool handleCommand(const orv::Json& command, Tap& tap) {
    const std::optional<std::int64_t> id = usableId(command);
    auto reply = [&id](orv::Json object) {
        if (id) {
            object["id"] = *id;
        }
        emit(object);
    };
    const std::string cmd = stringField(command, "cmd").value_or("");

    if (cmd == "probe") {
        bool granted = tap.service().preflightScreenCaptureAccess();
        reply({{"ok", true}, {"permission", granted ? "granted" : "denied"}});
        return true;
    }
    if (cmd == "start") {
        std::optional<std::string> bundleId = stringField(command, "bundleId");
        if (!bundleId || bundleId->empty()) {
            reply({{"ok", false}, {"error", "BUNDLE_ID_REQUIRED"}});
            return true;
        }
        reply(tap.start(*bundleId, stringField(command, "windowTitleHint")));
        return true;
    }
    if (cmd == "stop") {
        tap.stop();
        reply({{"ok", true}});
        return false;
    }
    reply({{"ok", false}, {"error", "UNKNOWN_CMD"}, {"detail", cmd}});
    return true;
}

}  // namespace

// Failures are values everywhere below; this is the last resort against one that is not
// (an allocation that fails, say). It is named on standard error; a "start" gets its
// START_FAILED reply, so that the host is not left waiting; a "stop" still ends the
// process as asked.
bool handle(const orv::Json& command, Tap& tap) {
    std::string what = "unknown failure";
    try {
        return handleCommand(command, tap);
    } catch (const std::exception& failure) {
        what = failure.what();
    } catch (...) {
    }
    const std::string cmd = stringField(command, "cmd").value_or("");
    log("command " + cmd + " failed: " + what);
    if (cmd == "start") {
        orv::Json reply = {{"ok", false}, {"error", "START_FAILED"}, {"detail", what}};
        if (const std::optional<std::int64_t> id = usableId(command)) {
            reply["id"] = *id;
        }
        emit(reply);
    }
    return cmd != "stop";
}

}  // namespace orv::listen
