// The PulseAudio daemon of a session without PipeWire, run from the package that
// scripts/fetch-pulseaudio unpacks (the daemon is never installed: its package conflicts
// with pipewire-pulse). It loads the null sink and the native protocol on the session's
// PulseAudio socket, nothing else: no PipeWire, no hardware, no D-Bus, no autospawn.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

// The unpacked package, and the script that unpacks it there (set by the build).
#ifndef ORV_PULSEAUDIO_ROOT
#error "ORV_PULSEAUDIO_ROOT: the folder scripts/fetch-pulseaudio unpacks the daemon into"
#endif
#ifndef ORV_FETCH_PULSEAUDIO
#error "ORV_FETCH_PULSEAUDIO: the path of scripts/fetch-pulseaudio"
#endif

// The module folder of the unpacked package (usr/lib/pulse-VERSION/modules); empty when
// there is none.
std::string moduleFolder(const std::string& root) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/usr/lib", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("pulse-", 0) == 0 &&
            std::filesystem::is_directory(entry.path() / "modules", ec)) {
            return (entry.path() / "modules").string();
        }
    }
    return {};
}

}  // namespace

bool DesktopSession::State::launchPulseAudio(std::string* error) {
    const std::string root = ORV_PULSEAUDIO_ROOT;
    if (!std::filesystem::exists(root + "/usr/bin/pulseaudio") &&
        !runTool({ORV_FETCH_PULSEAUDIO, root}, error)) {
        *error = "cannot unpack the PulseAudio daemon into " + root + " (" +
                 std::string(ORV_FETCH_PULSEAUDIO) + "): " + *error;
        return false;
    }
    const std::string modules = moduleFolder(root);
    if (modules.empty()) {
        *error = "no PulseAudio module folder under " + root + "/usr/lib";
        return false;
    }
    mkdir(path("runtime/pulse").c_str(), 0700);
    const std::string script = path("config/orv-pulseaudio.pa");
    // ".fail": a module that does not load ends the daemon, which the wait then reports.
    std::ofstream(script) << ".fail\n"
                          << "load-module module-null-sink sink_name=" << kNullSinkName
                          << " rate=48000 sink_properties=device.description=Null-sink\n"
                          << "load-module module-native-protocol-unix socket="
                          << path("runtime/pulse/native") << "\n"
                          << "set-default-sink " << kNullSinkName << "\n";
    // The daemon's own libraries, and those its modules share (libprotocol-native, ...).
    const std::string libraries = root + "/usr/lib/x86_64-linux-gnu/pulseaudio:" + root +
                                  "/usr/lib/x86_64-linux-gnu:" + modules;
    // env(1) execs the daemon in its own place: the pid is the daemon's.
    return launch(pulseAudio,
                  {"env", "LD_LIBRARY_PATH=" + libraries, root + "/usr/bin/pulseaudio", "-n", "-F",
                   script, "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--system=no", "--realtime=no", "--high-priority=no",
                   "--dl-search-path=" + modules, "--log-target=stderr", "--log-level=info"},
                  false, nullptr, error);
}

bool DesktopSession::State::finishPulseAudio(std::string* error) {
    const std::string socket = path("runtime/pulse/native");
    return waitUntil([&] { return socketAccepts(socket); }, &pulseAudio, "its socket " + socket,
                     error) &&
           waitForPulseDefaultSink(pulseAudio, error);
}

}  // namespace orv::testing
