// One client connection to the session's Wayland compositor, opened with bounds: the
// socket is checked before it is connected, the connect and every round trip wait a
// fixed time at most, and the registry's globals are listed for the back ends that bind
// them. Shared by the Wayland readers and back ends (desktop, input), which each hold
// one connection of their own.
//
// The compositor is the one WAYLAND_DISPLAY names: a socket name under XDG_RUNTIME_DIR,
// or an absolute path. Unset or empty, the session is not Wayland (libwayland-client's
// fallback to "wayland-0" is not taken: an X11 session must stay X11). A descriptor
// handed over in WAYLAND_SOCKET is not used: nothing here was started by a compositor.
//
// Not thread-safe: the owner serialises its calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace orv::desktop::wayland {

// Every wait on the compositor ends after this.
inline constexpr std::chrono::milliseconds kCompositorTimeout{1000};
// Except the first answer to a new connection: KWin reads the whole executable of a
// client that a .desktop file grants restricted interfaces to, twice, before it answers
// it (2.2 s for a 100 MB build with sanitizers, under load more).
inline constexpr std::chrono::milliseconds kCompositorWelcomeTimeout{5000};

struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

// The socket a client of this environment would connect to; nothing when none is named.
std::optional<std::string> waylandSocketPath();

// Whether the environment names a Wayland display at all (the session is Wayland).
bool waylandDisplayNamed();

// Why a socket at `path` is not one we connect to: empty when it is a Unix socket owned
// by the user we run as (root accepts any owner: the tests run the compositor as an
// unprivileged user, and the session's own user is the only other one it could be).
std::string socketRefusal(const std::string& path);

class WaylandConnection {
  public:
    // Connected, with the globals listed; nullptr and a reason in *why when the
    // compositor cannot be reached within kCompositorTimeout.
    static std::unique_ptr<WaylandConnection> open(std::string* why = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    const std::vector<Global>& globals() const { return globals_; }
    // The global of that interface the registry listed first.
    std::optional<Global> find(const std::string& interface) const;
    std::vector<Global> findAll(const std::string& interface) const;
    // Binds a global at min(its version, `version`); null when it failed.
    void* bind(const Global& global, const wl_interface* interface, std::uint32_t version);

    // Sends what is queued and handles the compositor's answers until it has handled
    // everything sent before; false on a protocol or connection error, or when
    // `timeout` passes first.
    bool roundtrip(std::chrono::milliseconds timeout = kCompositorTimeout);
    // Sends what is queued and handles the compositor's events until `done` holds;
    // false on error or when `timeout` passes first.
    bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Sends what is queued, waiting for room at most `timeout`; false on error.
    bool flush(std::chrono::milliseconds timeout = kCompositorTimeout);
    // False once the connection has failed; the owner then opens a new one.
    bool healthy() const;

  private:
    WaylandConnection() = default;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::vector<Global> globals_;
};

}  // namespace orv::desktop::wayland
