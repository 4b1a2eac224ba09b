// A private headless desktop for integration tests, benchmarks and the demo: an X server,
// a session bus, the accessibility bus and a PipeWire audio stack, each brought up in a
// fresh folder of its own so that several sessions can run side by side (ctest -j).
//
// Every wait is on a readiness signal (the X server's -displayfd, the bus daemon's
// --print-address, a method call that answers, a socket that accepts, a default sink
// that appears) and bounded. Daemons write their output into log files in the session
// folder; a failure message names the log and quotes its end. Processes are stopped by
// pid only, and die with the thread that started them (PR_SET_PDEATHSIG) if the test
// process itself is killed: create a session on a thread that outlives it (the test's
// main thread is right).
//
// Each session claims its own display number (from 100 up, with an flock that ends with
// the process), so that stopX/startX get the same number back even while other servers
// come and go; -displayfd then tells when the server accepts connections.
//
// This interface is stable: extend it, do not change it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/child_process.h"

namespace orv::testing {

// node.name of the null sink that the audio stack plays into; it is the default sink.
inline constexpr const char* kNullSinkName = "orv-null-sink";

// A point of a compositor's global space.
struct OutputPosition {
    int x = 0;
    int y = 0;
};

// KWin's virtual back end: `outputs` outputs of width x height each, side by side from
// x 0 in KWin's order; the programs (absolute paths) KWin lets use its fake input device,
// each through a .desktop file of the session's own data folder (XDG_DATA_HOME).
// `positions`, when given, has one top-left corner for each output in KWin's order: the
// session is ready once KWin has moved them there (through kde_output_management_v2, as
// a display settings tool would), e.g. {{0, 0}, {-1280, 0}} puts the second output left
// of the first.
struct KwinOptions {
    int outputs = 1;
    std::vector<std::string> fakeInputPrograms;
    std::vector<OutputPosition> positions{};
};

struct SessionOptions {
    bool x11 = true;             // Xvfb
    bool windowManager = false;  // openbox on that display
    int width = 1280, height = 800;
    bool dbus = true;            // private session bus
    bool accessibility = false;  // accessibility bus up and answering (implies dbus)
    bool audio = false;  // pipewire + wireplumber + pipewire-pulse with a null sink (implies dbus)
    // Instead of `audio`: a PulseAudio daemon alone, with the same null sink and no PipeWire
    // anywhere in the session (the extracted package of scripts/fetch-pulseaudio).
    bool pulseAudio = false;
    // RandR monitors laid out side by side, splitting the width evenly: one is Xvfb's own
    // "screen", more are named "orv-0", "orv-1", ... from the left. The first one is the
    // primary monitor when primaryMonitor is set (Xvfb has none of its own). startX()
    // restores this layout, not changes made since with xrandr().
    int monitors = 1;
    bool primaryMonitor = true;
    // A headless sway (wlroots) compositor, its first output HEADLESS-1 of width x height
    // at 0,0, XWayland off; set x11 to false for a pure Wayland session. It runs as the
    // unprivileged user 65534 (sway refuses root) with a runtime folder of its own,
    // DIR/wayland; children get WAYLAND_DISPLAY (that folder's socket, as an absolute
    // path), SWAYSOCK and XDG_SESSION_TYPE=wayland. More outputs: swaymsg().
    bool sway = false;
    // KWin headless (tests/harness/kwin.cpp) on a Wayland socket of the session's own;
    // usually with x11 off.
    std::optional<KwinOptions> kwin = std::nullopt;
    // Mutter as a headless Wayland compositor with one virtual monitor per entry ("WxH"),
    // left to right, the first primary; none when empty (implies audio: its ScreenCast
    // streams need PipeWire). Children get WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland
    // (without X).
    std::vector<std::string> mutterMonitors{};
};

class DesktopSession {
  public:
    // Brings everything up in a fresh private folder; nullptr and a reason in *error on
    // failure (nothing started is left running; the folder is kept for its logs).
    static std::unique_ptr<DesktopSession> start(const SessionOptions& options, std::string* error);
    // Stops exactly the processes it started (by pid, bounded waits, SIGKILL after a grace
    // period), then removes its folder unless ORV_KEEP_SESSION is set in the environment.
    ~DesktopSession();

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& directory() const;
    const std::string& display() const;  // ":N", empty without X
    // The Wayland socket's name under XDG_RUNTIME_DIR (WAYLAND_DISPLAY), empty without KWin.
    const std::string& waylandDisplay() const;
    // "KEY=VALUE" for children: the parent's environment with the session's DISPLAY and
    // XDG_SESSION_TYPE=x11 (with X), WAYLAND_DISPLAY, XDG_DATA_HOME and
    // XDG_SESSION_TYPE=wayland (with KWin), DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
    // XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, PIPEWIRE_RUNTIME_DIR, PULSE_SERVER,
    // PULSE_RUNTIME_PATH and ORV_SESSION_DIR in place, and variables that would lead to
    // another desktop removed (WAYLAND_DISPLAY, PIPEWIRE_REMOTE, AT_SPI_BUS_ADDRESS,
    // SESSION_MANAGER, GDK_BACKEND, QT_QPA_PLATFORM, ...; DISPLAY without X). Without a bus
    // the address names a socket that does not exist, so that no client autolaunches one.
    // It reads this process's environment when called: do not setenv() concurrently.
    std::vector<std::string> environment() const;
    // setenv()/unsetenv() the same values in this process.
    void exportToThisProcess();

    // Fault injection, each bounded and returning success. The reason for the last
    // failure is in lastError().
    bool stopX();       // the window manager too
    bool startX();      // reuses the same display number; restores monitors and window manager
    bool stopAudio();   // pipewire first (clients see the daemon go), then the other two;
                        // or the PulseAudio daemon
    bool startAudio();  // pipewire, wireplumber, pipewire-pulse, waiting for all three; or
                        // the PulseAudio daemon
    bool restartWirePlumber();     // waits until the new one has set the default sink
    bool stopAccessibilityBus();   // the launcher, its bus daemon and the registry
    bool startAccessibilityBus();  // activates it again and waits until it answers
    bool xrandr(const std::vector<std::string>& args);  // runs xrandr on this display, waits
    // SIGSTOP to the X server, returning once it is stopped: it keeps its socket and
    // clients, and answers nothing until resumeX (SIGCONT, returning once it runs).
    // stopX and the teardown resume a paused server first.
    bool pauseX();
    bool resumeX();
    // Runs swaymsg with these arguments against the session's sway and waits; its
    // standard output in *output when given.
    bool swaymsg(const std::vector<std::string>& args, std::string* output = nullptr);

    // Pids of the daemons running now (X server, window manager, compositor, bus daemons, audio
    // daemons, the services the buses activated), for tests that check nothing is left.
    std::vector<pid_t> processes() const;
    const std::string& lastError() const;

    struct State;

  private:
    explicit DesktopSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Children started with environment() are run with tests/harness/child_process.h.

}  // namespace orv::testing
