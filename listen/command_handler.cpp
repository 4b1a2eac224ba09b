#include "listen/command_handler.h"

#include <cstdint>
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

}  // namespace

bool handle(const orv::Json& command, Tap& tap) {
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

}  // namespace orv::listen
