// The audio stack: pipewire with a null sink, wireplumber, pipewire-pulse.
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

// Read from XDG_CONFIG_HOME/pipewire/pipewire.conf.d by the daemon: a sink that plays
// nowhere, so that players have a device and the graph has a driver.
constexpr const char* kNullSinkConfig = R"(context.objects = [
    { factory = adapter
      args = {
          factory.name = support.null-audio-sink
          node.name = "orv-null-sink"
          node.description = "Null sink"
          media.class = Audio/Sink
          audio.position = [ FL FR ]
          monitor.channel-volumes = true
          monitor.passthrough = true
      }
    }
]
)";

// True when the "default" metadata names our null sink as the default sink and is owned
// by the client of process `sessionManager`: that wireplumber has started its policy.
bool defaultSinkSetBy(const std::string& dump, pid_t sessionManager) {
    auto objects = nlohmann::json::parse(dump, nullptr, false);
    if (!objects.is_array()) {
        return false;
    }
    std::map<long, long> clientPids;
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Client") {
            continue;
        }
        auto props =
            object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        auto pid = props.contains("pipewire.sec.pid")
                       ? props["pipewire.sec.pid"]
                       : props.value("application.process.id", nlohmann::json());
        if (pid.is_number_integer()) {
            clientPids[object.value("id", -1L)] = pid.get<long>();
        }
    }
    for (const auto& object : objects) {
        auto props = object.value("props", nlohmann::json::object());
        if (object.value("type", "") != "PipeWire:Interface:Metadata" ||
            props.value("metadata.name", "") != "default") {
            continue;
        }
        auto owner = clientPids.find(props.value("client.id", -1L));
        if (owner == clientPids.end() || owner->second != sessionManager) {
            continue;
        }
        for (const auto& entry : object.value("metadata", nlohmann::json::array())) {
            if (entry.value("key", "") == "default.audio.sink" && entry.contains("value") &&
                entry["value"].is_object() && entry["value"].value("name", "") == kNullSinkName) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// pipewire-pulse follows the "default" metadata on its own schedule: a client asking it
// right after the session manager set the sink may still be told there is none.
bool DesktopSession::State::waitForPulseDefaultSink(Daemon& server, std::string* error) {
    std::string toolError;
    bool ready = waitUntil(
        [&] {
            std::string info;
            return runTool({"pactl", "info"}, &toolError, &info) &&
                   info.find(std::string("Default Sink: ") + kNullSinkName) != std::string::npos;
        },
        &server, std::string("the default sink ") + kNullSinkName + " (pactl info)", error);
    if (!ready && !toolError.empty()) {
        *error += "pactl: " + toolError;
    }
    return ready;
}

bool DesktopSession::State::launchAudio(std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path("config/pipewire/pipewire.conf.d"), ec);
    std::ofstream(path("config/pipewire/pipewire.conf.d/10-orv-null-sink.conf")) << kNullSinkConfig;
    // The audio stack gets no DISPLAY: its X11 modules would tie it to the X server, which
    // tests stop and start on their own.
    return launch(pipewire, {"pipewire"}, false, nullptr, error);
}

bool DesktopSession::State::finishAudio(std::string* error) {
    std::string socket = path("runtime/pipewire-0");
    if (!waitUntil([&] { return socketAccepts(socket); }, &pipewire, "its socket " + socket,
                   error)) {
        return false;
    }
    if (!startWirePlumber(error)) {
        return false;
    }
    if (!launch(pulse, {"pipewire-pulse"}, false, nullptr, error)) {
        return false;
    }
    std::string pulseSocket = path("runtime/pulse/native");
    return waitUntil([&] { return socketAccepts(pulseSocket); }, &pulse,
                     "its socket " + pulseSocket, error) &&
           waitForPulseDefaultSink(pulse, error);
}

bool DesktopSession::State::startWirePlumber(std::string* error) {
    if (!launch(wireplumber, {"wireplumber"}, false, nullptr, error)) {
        return false;
    }
    std::string toolError;
    bool ready = waitUntil(
        [&] {
            std::string dump;
            return runTool({"pw-dump", "--no-colors"}, &toolError, &dump) &&
                   defaultSinkSetBy(dump, wireplumber.pid);
        },
        &wireplumber, std::string("the default sink ") + kNullSinkName + " (pw-dump)", error);
    if (!ready && !toolError.empty()) {
        *error += "pw-dump: " + toolError;
    }
    return ready && (!pulse.running() || waitForPulseDefaultSink(pulse, error));
}

bool DesktopSession::State::stopAudio() {
    // The daemon goes first, as when it crashes: clients see their connection end.
    bool stopped = stop(pipewire);
    stopped = stop(wireplumber) && stopped;
    stopped = stop(pulse) && stopped;
    return stop(pulseAudio) && stopped;
}

}  // namespace orv::testing
