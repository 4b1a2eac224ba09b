#include "common/desktop/kwin/kwin_scripting.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "common/dbus/session_bus.h"
#include "common/desktop/kwin/script_file.h"
#include "common/desktop/kwin/wayland_display.h"
#include "common/process_table.h"

namespace orv::desktop::kwin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* KWIN_WRAPPER = "kwin_wayland_wrapper";
// Where the script reports (SCRIPT_TEMPLATE names the same).
constexpr const char* REPORT_PATH = "/dev/orv/KwinScript";
constexpr const char* REPORT_INTERFACE = "dev.orv.KwinScript";
constexpr const char* REPORT_METHOD = "Report";

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<std::int64_t>(0, left.count()));
}

void setWhy(std::string* why, std::string text) {
    if (why) {
        *why = std::move(text);
    }
}

// The script: the expression's value as JSON, reported with the token.
constexpr std::string_view SCRIPT_TEMPLATE = R"((function () {
    var value = null;
    try {
        value = (function () {
            return @EXPRESSION@;
        })();
    } catch (e) {
        value = null;
    }
    callDBus("@REPORT_TO@", "/dev/orv/KwinScript", "dev.orv.KwinScript", "Report", "@TOKEN@",
             JSON.stringify(value === undefined ? null : value));
})();
)";

void replaceOnce(std::string& text, std::string_view placeholder, std::string_view value) {
    const auto at = text.find(placeholder);
    if (at != std::string::npos) {
        text.replace(at, placeholder.size(), value);
    }
}

// The script that reports `expression` to `reportTo` with `token`; nothing when the
// name holds a character that a JavaScript string would have to escape (a unique bus
// name never does; the token is hex).
std::optional<std::string> scriptText(std::string_view expression, const std::string& reportTo,
                                      const std::string& token) {
    const bool plain = std::all_of(reportTo.begin(), reportTo.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '_' ||
               c == '-';
    });
    if (!plain || reportTo.empty()) {
        return std::nullopt;
    }
    std::string text(SCRIPT_TEMPLATE);
    replaceOnce(text, "@REPORT_TO@", reportTo);
    replaceOnce(text, "@TOKEN@", token);
    replaceOnce(text, "@EXPRESSION@", expression);  // last: its text is not looked into
    return text;
}

// A method call to KWin with string arguments.
dbus::Message kwinCall(const std::string& owner, const std::string& path, const char* interface,
                       const char* method, std::initializer_list<const char*> arguments) {
    dbus::Message call = dbus::methodCall(owner, path, interface, method);
    if (!call) {
        return nullptr;
    }
    for (const char* argument : arguments) {
        if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID)) {
            return nullptr;
        }
    }
    return call;
}

// The base name of the program `pid` runs, as the kernel has it (/proc/PID/exe, not
// the name a process may give itself); empty when it cannot be read.
std::string executableName(pid_t pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(target, std::size_t(length));
    return path.substr(path.rfind('/') + 1);
}

bool isMethodReturn(const dbus::Message& reply) {
    return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

}  // namespace

KwinScripting::KwinScripting() = default;
KwinScripting::~KwinScripting() = default;

bool KwinScripting::ensureBus(std::string* why) {
    if (bus_ && bus_->connected()) {
        return true;
    }
    bus_.reset();
    trustedOwner_.clear();
    dbus::Connection connection = dbus::connectSessionBus(int(KWIN_SCRIPT_BOUND.count()));
    if (!connection.client) {
        setWhy(why, "the session bus: " + connection.error);
        return false;
    }
    bus_ = std::move(connection.client);
    return true;
}

std::optional<std::string> KwinScripting::trustedKwin(
    std::chrono::steady_clock::time_point deadline, std::string* why) {
    const auto owner = dbus::nameOwner(*bus_, KWIN_NAME, std::max(1, millisecondsLeft(deadline)));
    if (!owner) {
        setWhy(why, std::string("nobody owns ") + KWIN_NAME + " on the session bus");
        return std::nullopt;
    }
    if (*owner == trustedOwner_) {
        return owner;
    }
    const auto ownerPid =
        dbus::connectionProcessId(*bus_, *owner, std::max(1, millisecondsLeft(deadline)));
    const auto compositor = waylandCompositorProcess();
    if (!ownerPid || !compositor) {
        setWhy(why, "the processes behind " + std::string(KWIN_NAME) +
                        " and WAYLAND_DISPLAY cannot be told");
        return std::nullopt;
    }
    // Plasma's kwin_wayland_wrapper listens on the socket and starts KWin as its child;
    // any other listener's children are not the compositor.
    const auto ancestry = ancestryOf(*ownerPid);
    const bool compositorOwnsName =
        *ownerPid == *compositor ||
        (executableName(*compositor) == KWIN_WRAPPER && !ancestry.empty() &&
         ancestry.front().pid == *ownerPid && ancestry.front().parentPid == *compositor);
    if (!compositorOwnsName) {
        setWhy(why, std::string(KWIN_NAME) +
                        " belongs to another process than the compositor of WAYLAND_DISPLAY");
        return std::nullopt;
    }
    trustedOwner_ = *owner;
    return owner;
}

bool KwinScripting::kwinAnswers(std::string* why) {
    return ensureBus(why) && trustedKwin(Clock::now() + KWIN_SCRIPT_BOUND, why).has_value();
}

std::optional<std::string> KwinScripting::evaluate(std::string_view expression, std::string* why) {
    if (!ensureBus(why)) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + KWIN_SCRIPT_BOUND;
    const auto owner = trustedKwin(deadline, why);
    if (!owner) {
        return std::nullopt;
    }
    const std::string token = randomHex(16);
    const auto text =
        token.empty() ? std::nullopt : scriptText(expression, bus_->uniqueName(), token);
    if (!text) {
        setWhy(why,
               token.empty() ? "no random token" : "our bus name cannot be written in a script");
        return std::nullopt;
    }
    std::string fileWhy;
    const auto file = ScriptFile::write(*text, &fileWhy);
    if (!file) {
        setWhy(why, fileWhy);
        return std::nullopt;
    }
    const std::string plugin = "orv-" + token;

    dbus::Message loaded =
        bus_->call(kwinCall(*owner, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                            {file->path().c_str(), plugin.c_str()}),
                   std::max(1, millisecondsLeft(deadline)));
    dbus_int32_t id = -1;
    const bool hasId =
        isMethodReturn(loaded) &&
        dbus_message_get_args(loaded.get(), nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_INVALID);
    std::optional<std::string> report;
    if (hasId && id >= 0) {
        // KWin 5 puts a loaded script at /ID, KWin 6 at /Scripting/ScriptID.
        bool ran = false;
        for (const std::string& path :
             {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
            if (!ran && millisecondsLeft(deadline) > 0) {
                ran = isMethodReturn(
                    bus_->call(kwinCall(*owner, path, "org.kde.kwin.Script", "run", {}),
                               std::max(1, millisecondsLeft(deadline))));
            }
        }
        while (ran && !report) {
            const int left = millisecondsLeft(deadline);
            dbus::Message message = bus_->nextIncoming(left);
            if (!message) {
                break;
            }
            if (dbus_message_get_type(message.get()) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
                continue;
            }
            const char* sender = dbus_message_get_sender(message.get());
            const char* gotToken = nullptr;
            const char* value = nullptr;
            const bool ours =
                sender && *owner == sender &&
                dbus_message_is_method_call(message.get(), REPORT_INTERFACE, REPORT_METHOD) &&
                dbus_message_has_path(message.get(), REPORT_PATH) &&
                dbus_message_get_args(message.get(), nullptr, DBUS_TYPE_STRING, &gotToken,
                                      DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) &&
                token == gotToken;
            if (ours) {
                report = std::string(value);
            }
            if (!dbus_message_get_no_reply(message.get())) {
                bus_->post(dbus::Message(ours ? dbus_message_new_method_return(message.get())
                                              : dbus_message_new_error(message.get(),
                                                                       DBUS_ERROR_ACCESS_DENIED,
                                                                       "not a report of ours")),
                           std::max(1, millisecondsLeft(deadline)));
            }
        }
        if (!report) {
            setWhy(why,
                   ran ? "KWin's script did not report in time" : "KWin did not run the script");
        }
    } else {
        setWhy(why, hasId ? "KWin refused to load the script"
                          : "KWin did not answer the script's load in time");
    }
    if (!hasId || id >= 0) {
        // A load that did not answer may still have happened: unloaded either way.
        bus_->call(kwinCall(*owner, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                            {plugin.c_str()}),
                   int(KWIN_UNLOAD_BOUND.count()));
    }
    return report;
}

bool kwinScriptingAnswers() {
    KwinScripting scripting;
    return scripting.kwinAnswers();
}

}  // namespace orv::desktop::kwin
