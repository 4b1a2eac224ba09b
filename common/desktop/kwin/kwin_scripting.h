// Short scripts run inside KWin, which tell what KWin alone knows (where the pointer
// is, which windows there are) by calling back over the session bus.
//
// One evaluation: the script is written to a private file (script_file.h), loaded with
// org.kde.kwin.Scripting.loadScript under a plugin name of its own, run, and unloaded
// again; it calls Report on an object of this connection (its unique name, an object
// path of ours) with a random token and the value as JSON text. Only KWin is listened
// to: every call goes to the unique name that owns org.kde.KWin, and that name is
// trusted only once the bus daemon's kernel-backed GetConnectionUnixProcessID ties it
// to the compositor that listens on WAYLAND_DISPLAY (that process; or, when that
// process is Plasma's kwin_wayland_wrapper, the child it started, which is KWin); a
// report counts only when it comes from
// that name with the token of this evaluation. Every call and the wait for the report
// are bounded.
//
// Not thread-safe: callers serialise their evaluations.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::dbus {
class DbusClient;
}

namespace orv::desktop::kwin {

// The longest one evaluation waits for the bus and KWin, from asking who owns KWin's
// name to the script's report (a new connection to the bus has a bound of its own).
inline constexpr std::chrono::milliseconds KWIN_SCRIPT_BOUND{1000};
// The wait for the unload that follows, even when the evaluation ran out of time.
inline constexpr std::chrono::milliseconds KWIN_UNLOAD_BOUND{500};

inline constexpr const char* KWIN_NAME = "org.kde.KWin";

class KwinScripting {
  public:
    KwinScripting();
    ~KwinScripting();
    KwinScripting(const KwinScripting&) = delete;
    KwinScripting& operator=(const KwinScripting&) = delete;

    // The JSON text of `expression`'s value (JavaScript of ours, evaluated in KWin's
    // scripting environment, where `workspace` is KWin's): "null" when it threw. Nothing,
    // and why in *why when given, when KWin cannot be reached or trusted or does not
    // report in time. Connects to the session bus when there is no live connection.
    std::optional<std::string> evaluate(std::string_view expression, std::string* why = nullptr);

    // Whether the session bus answers and KWin's name is held by the compositor of
    // WAYLAND_DISPLAY.
    bool kwinAnswers(std::string* why = nullptr);

  private:
    bool ensureBus(std::string* why);
    // The unique name of org.kde.KWin once it is tied to the compositor; asked by
    // `deadline`.
    std::optional<std::string> trustedKwin(std::chrono::steady_clock::time_point deadline,
                                           std::string* why);

    std::unique_ptr<dbus::DbusClient> bus_;
    std::string trustedOwner_;  // the unique name last tied to the compositor
};

// Whether KWin answers on this session (a fresh, bounded connection).
bool kwinScriptingAnswers();

}  // namespace orv::desktop::kwin
