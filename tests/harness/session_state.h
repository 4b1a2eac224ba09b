// What a running session holds, and the steps that bring its services up and down.
// Internal to the harness; every step is bounded and reports failure as false + *error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/owned_descriptor.h"
#include "tests/harness/desktop_session.h"

namespace orv::testing {

// Every readiness wait of the harness ends after this.
inline constexpr std::chrono::seconds kReadyTimeout{20};
// The Wayland socket Mutter opens in the session's runtime folder.
inline constexpr const char* kMutterDisplay = "orv-mutter-0";
// Time a daemon gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds kStopGrace{3};

// A process the harness started and owns.
struct Daemon {
    std::string name;  // also the log's name: DIR/logs/NAME.log
    pid_t pid = -1;
    bool running() const { return pid > 0; }
};

struct DesktopSession::State {
    SessionOptions options;
    std::string directory;
    OwnedDescriptor ownerLock{-1};  // the owner file, locked while the session lives
    std::string display;            // ":N" while the session has X
    int displayNumber = -1;         // kept across stopX/startX
    int xReadyFd = -1;              // between launchX and finishX
    int displayLockFd = -1;         // holds that number for the session's lifetime
    std::string busAddress;
    std::string accessibilityAddress;
    std::string lastError;
    Daemon xserver{"xvfb"}, windowManager{"openbox"}, bus{"dbus-daemon"};
    Daemon pipewire{"pipewire"}, wireplumber{"wireplumber"}, pulse{"pipewire-pulse"};
    Daemon pulseAudio{"pulseaudio"};  // the PulseAudio daemon of a session without PipeWire
    Daemon sway{"sway"};
    std::string waylandSocket;  // absolute path while sway runs
    Daemon kwin{"kwin"};
    std::string waylandDisplay;  // the socket's name while KWin or Mutter runs
    Daemon mutter{"mutter"};

    std::string path(const std::string& relative) const { return directory + "/" + relative; }
    std::string logPath(const Daemon& daemon) const { return path("logs/" + daemon.name + ".log"); }

    // The session's own variables, and the inherited ones it removes.
    std::map<std::string, std::string> variables() const;
    std::vector<std::string> removedVariables() const;
    // The environment for children; daemons that must not hold an X connection (the
    // audio stack, which must survive stopX) get it without DISPLAY.
    std::vector<std::string> environment(bool withDisplay = true) const;

    // Starts `argv` in a process group of its own, standard input from /dev/null, output
    // appended to DIR/logs/LOGNAME.log. With pipeReadEnd, the write end of a new pipe
    // becomes the child's descriptor `pipeTarget` instead. -1 on failure.
    pid_t launchLogged(const std::string& logName, const std::vector<std::string>& argv,
                       bool withDisplay, int pipeTarget, int* pipeReadEnd, std::string* error);
    // Starts `argv` as `daemon`, its output appended to its log. With readyFd, the child
    // gets a pipe's write end as descriptor 3 and *readyFd is the read end.
    bool launch(Daemon& daemon, const std::vector<std::string>& argv, bool withDisplay,
                int* readyFd, std::string* error);
    // Reads the line a daemon writes when it is ready (display number, bus address).
    std::optional<std::string> readReadyLine(Daemon& daemon, int readyFd, std::string* error);
    // Polls `ready` with a short, growing interval until it holds, `daemon` ends or the
    // deadline passes.
    bool waitUntil(const std::function<bool()>& ready, Daemon* daemon, const std::string& what,
                   std::string* error);
    // "NAME exited with status S" / "NAME did not get ready", its log and the log's end.
    std::string failure(const Daemon& daemon, const std::string& what) const;
    bool stop(Daemon& daemon);

    // Runs a short-lived tool with the session's environment and waits for it; its output
    // goes to DIR/logs/tools.log unless `output` collects standard output.
    bool runTool(const std::vector<std::string>& argv, std::string* error,
                 std::string* output = nullptr);
    // Until the PulseAudio server (pipewire-pulse or pulseaudio, `server`) reports the null
    // sink as the default sink.
    bool waitForPulseDefaultSink(Daemon& server, std::string* error);

    // Services, in the order they come up. Start-up overlaps the slow parts: the X server
    // and the audio daemon are launched first and waited for later.
    bool launchX(std::string* error);  // claims the number, sets `display`
    bool finishX(std::string* error);  // waits for the server, monitors, window manager
    bool startX(std::string* error) { return launchX(error) && finishX(error); }
    bool stopX();
    // SIGSTOP or SIGCONT to the X server, then until /proc shows it stopped or running.
    bool signalX(int signal, bool stopped);
    bool startSway(std::string* error);  // sway.cpp
    bool stopSway();
    std::string swaySocket() const { return path("wayland/sway-ipc.sock"); }
    bool startBus(std::string* error);
    bool startAccessibility(std::string* error);
    bool stopAccessibility();
    bool launchAudio(std::string* error);  // pipewire
    bool finishAudio(std::string* error);  // waits for it, then wireplumber, pipewire-pulse
    bool startAudio(std::string* error) { return launchAudio(error) && finishAudio(error); }
    bool startWirePlumber(std::string* error);
    // The PulseAudio daemon alone (tests/harness/pulseaudio.cpp): launched, then waited for.
    bool launchPulseAudio(std::string* error);
    bool finishPulseAudio(std::string* error);
    bool startKwin(std::string* error);  // tests/harness/kwin.cpp
    bool stopAudio();  // whichever stack runs
    bool startMutter(std::string* error);  // after the bus and the audio stack
    bool stopMutter();
    // The services the buses activated (accessibility launcher, its bus, the registry,
    // anything else), found by pid while the buses are up.
    std::vector<pid_t> activatedProcesses() const;
    void stopAll();
};

// True when a Unix socket at `path` accepts a connection.
bool socketAccepts(const std::string& path);

}  // namespace orv::testing
