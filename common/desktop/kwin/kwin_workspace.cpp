#include "common/desktop/kwin/kwin_workspace.h"

#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace orv::desktop::kwin {

namespace {

using Json = nlohmann::json;

constexpr const char* CURSOR_EXPRESSION = "{x: workspace.cursorPos.x, y: workspace.cursorPos.y}";

// KWin 5.27 numbers virtual desktops (workspace.currentDesktop, window.desktop);
// KWin 6 names them by objects (window.desktops).
constexpr const char* WINDOWS_EXPRESSION = R"((function () {
    var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
    var windows = [];
    for (var i = 0; i < list.length; ++i) {
        var w = list[i];
        if (w.popupWindow || w.deleted) {
            continue;
        }
        var g = w.frameGeometry;
        var onDesktop = w.onAllDesktops ||
            (typeof w.desktop == "number" ? w.desktop == workspace.currentDesktop
                                          : (w.desktops || []).indexOf(workspace.currentDesktop) >= 0);
        var activities = w.activities || [];
        var onActivity = activities.length == 0 ||
            activities.indexOf(workspace.currentActivity) >= 0;
        windows.push({id: String(w.internalId), pid: w.pid, caption: w.caption,
                      x: g.x, y: g.y, width: g.width, height: g.height,
                      minimized: !!w.minimized, hidden: !!w.hidden,
                      desktopWindow: !!w.desktopWindow, current: onDesktop && onActivity});
    }
    return windows;
})())";

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_number() ? std::optional<double>(value->get<double>()) : std::nullopt;
}

bool flag(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The 128 bits of a UUID's hex digits, folded into 64; nothing without 32 digits.
std::optional<std::uint64_t> foldedUuid(const std::string& text) {
    std::uint64_t halves[2] = {0, 0};
    int digits = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            continue;
        }
        if (digits == 32) {
            return std::nullopt;
        }
        const int value = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        halves[digits / 16] = (halves[digits / 16] << 4) | std::uint64_t(value);
        ++digits;
    }
    if (digits != 32) {
        return std::nullopt;
    }
    return halves[0] ^ halves[1];
}

}  // namespace

std::optional<Point> cursorOfReport(std::string_view json) {
    const Json report = Json::parse(json, nullptr, false);
    if (!report.is_object()) {
        return std::nullopt;
    }
    const auto x = number(report, "x");
    const auto y = number(report, "y");
    if (!x || !y) {
        return std::nullopt;
    }
    return Point{*x, *y};
}

std::optional<std::vector<Window>> windowsOfReport(std::string_view json) {
    const Json report = Json::parse(json, nullptr, false);
    if (!report.is_array()) {
        return std::nullopt;
    }
    std::vector<Window> windows;
    for (const Json& record : report) {
        if (!record.is_object()) {
            continue;
        }
        const Json* uuid = member(record, "id");
        const auto id =
            uuid && uuid->is_string() ? foldedUuid(uuid->get<std::string>()) : std::nullopt;
        const auto x = number(record, "x");
        const auto y = number(record, "y");
        const auto width = number(record, "width");
        const auto height = number(record, "height");
        if (!id || !x || !y || !width || !height) {
            continue;
        }
        Window window;
        window.id = *id;
        const Json* pid = member(record, "pid");
        if (pid && pid->is_number_integer() && pid->get<std::int64_t>() > 0 &&
            pid->get<std::int64_t>() <= 0x7fffffff) {
            window.pid = std::int32_t(pid->get<std::int64_t>());
        }
        const Json* caption = member(record, "caption");
        if (caption && caption->is_string()) {
            window.title = caption->get<std::string>();
        }
        window.frame = {*x, *y, *width, *height};
        window.hidden = flag(record, "minimized") || flag(record, "hidden");
        window.viewable = !window.hidden && flag(record, "current");
        window.desktop = flag(record, "desktopWindow");
        windows.push_back(std::move(window));
    }
    return windows;
}

std::optional<Point> kwinCursor(KwinScripting& scripting, std::string* why) {
    const auto report = scripting.evaluate(CURSOR_EXPRESSION, why);
    return report ? cursorOfReport(*report) : std::nullopt;
}

std::optional<std::vector<Window>> kwinWindows(KwinScripting& scripting, std::string* why) {
    const auto report = scripting.evaluate(WINDOWS_EXPRESSION, why);
    return report ? windowsOfReport(*report) : std::nullopt;
}

}  // namespace orv::desktop::kwin
