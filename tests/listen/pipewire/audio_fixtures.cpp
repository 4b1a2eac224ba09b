#include "tests/listen/pipewire/audio_fixtures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/process_table.h"

namespace orv::testing {
namespace {

constexpr auto kPlayerStartBound = std::chrono::seconds(20);
// pw-dump of a graph with hundreds of links takes a while on a loaded machine.
constexpr auto kToolBound = std::chrono::seconds(20);

std::vector<std::string> environmentWith(const DesktopSession& session,
                                         const std::vector<std::string>& extra) {
    std::vector<std::string> environment = session.environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// pw-dump's view of the graph; nothing when it fails or does not finish in time.
std::optional<nlohmann::json> dumpGraph(const DesktopSession& session) {
    auto dump = spawn({"pw-dump", "--no-colors"}, session.environment(), true);
    if (!dump) {
        return std::nullopt;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + kToolBound;
    while (auto line =
               readLine(dump->stdoutFd, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()))) {
        text += *line + "\n";
    }
    int status = 0;
    if (!dump->waitExit(kToolBound, &status) || status != 0) {
        return std::nullopt;
    }
    auto graph = nlohmann::json::parse(text, nullptr, false);
    return graph.is_discarded() ? std::nullopt : std::optional<nlohmann::json>(graph);
}

bool hasPlaybackStream(const nlohmann::json& graph, const std::string& mediaName) {
    for (const auto& object : graph) {
        const auto props =
            object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (props.value("media.class", "") == "Stream/Output/Audio" &&
            props.value("media.name", "") == mediaName) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string copyExecutable(const std::string& source, const std::string& directory,
                           const std::string& name) {
    namespace fs = std::filesystem;
    fs::create_directories(directory);
    fs::path target = fs::path(directory) / name;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    chmod(target.c_str(), 0755);
    return target.string();
}

Player startTonePlayer(const DesktopSession& session, const std::string& path,
                       const std::vector<std::string>& args, std::string* error,
                       const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    Player player;
    player.process = spawn(argv, environmentWith(session, extraEnvironment), true);
    if (!player.process) {
        *error = "cannot start " + path;
        return player;
    }
    auto deadline = std::chrono::steady_clock::now() + kPlayerStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto line = readLine(player.process->stdoutFd, left);
        if (!line) {
            break;
        }
        player.lines.push_back(*line);
        if (line->rfind("playing ", 0) == 0) {
            return player;
        }
    }
    *error = path + " did not start playing";
    player.process.reset();
    return player;
}

bool writeToneWav(const std::string& path, double frequency, double seconds, int rate) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t dataBytes = frames * 4;
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto value = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * frequency * i / rate));
        u16(static_cast<std::uint16_t>(value));
        u16(static_cast<std::uint16_t>(value));
    }
    return static_cast<bool>(out);
}

Player startPulsePlayer(const DesktopSession& session, const std::string& path,
                        const std::string& wav, std::string* error,
                        const std::vector<std::string>& extraEnvironment) {
    Player player;
    player.process = spawn({path, wav}, environmentWith(session, extraEnvironment), true);
    if (!player.process) {
        *error = "cannot start " + path;
        return player;
    }
    // The copy is an application of its own name once it has been executed; its stream
    // may come later, which the capture follows anyway.
    const std::string name = std::filesystem::path(path).filename().string();
    auto deadline = std::chrono::steady_clock::now() + kPlayerStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (applicationIdOf(player.process->pid) == name) {
            return player;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *error = path + " did not start";
    player.process.reset();
    return player;
}

bool waitForPlaybackStream(const DesktopSession& session, const std::string& mediaName,
                           std::string* error) {
    auto deadline = std::chrono::steady_clock::now() + kPlayerStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        auto graph = dumpGraph(session);
        if (graph && graph->is_array() && hasPlaybackStream(*graph, mediaName)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "no playback stream named " + mediaName + " appeared";
    return false;
}

double toneLevelDb(const std::vector<std::int16_t>& pcm, std::size_t begin, std::size_t end,
                   double frequency) {
    end = std::min(end, pcm.size());
    if (begin >= end) {
        return -400;
    }
    const std::size_t n = end - begin;
    // Goertzel over a Hann window; scaled so that a full-scale sine reads 0 dB.
    const double omega = 2 * M_PI * frequency / 16000.0;
    const double coefficient = 2 * std::cos(omega);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double w =
            0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
        windowSum += w;
        double s0 = pcm[begin + i] / 32768.0 * w + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / windowSum;
    return 20 * std::log10(amplitude + 1e-20);
}

std::vector<double> windowLevelsDb(const std::vector<std::int16_t>& pcm, std::size_t begin,
                                   std::size_t end, double frequency) {
    constexpr std::size_t WINDOW = 4000;
    std::vector<double> levels;
    for (std::size_t at = begin; at + WINDOW <= std::min(end, pcm.size()); at += WINDOW) {
        levels.push_back(toneLevelDb(pcm, at, at + WINDOW, frequency));
    }
    return levels;
}

double best(const std::vector<double>& values) {
    return values.empty() ? -400 : *std::max_element(values.begin(), values.end());
}

std::optional<LinkCensus> linksInto(const DesktopSession& session, const std::string& nodeName) {
    using Json = nlohmann::json;
    const std::optional<Json> graph = dumpGraph(session);
    if (!graph || !graph->is_array()) {
        return std::nullopt;
    }
    const Json& objects = *graph;
    std::vector<std::int64_t> nodes;
    for (const auto& object : objects) {
        if (object.value("type", "") == "PipeWire:Interface:Node" &&
            object.value("info", Json::object())
                    .value("props", Json::object())
                    .value("node.name", "") == nodeName) {
            nodes.push_back(object.value("id", std::int64_t{-1}));
        }
    }
    LinkCensus census;
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Link" || !object.contains("info")) {
            continue;
        }
        const Json& info = object["info"];
        const auto input = info.value("input-node-id", std::int64_t{-1});
        if (std::find(nodes.begin(), nodes.end(), input) == nodes.end()) {
            continue;
        }
        ++census.links;
        const std::string state = info.value("state", "");
        census.active += state == "active" ? 1 : 0;
        census.failed += state == "error" ? 1 : 0;
    }
    return census;
}

}  // namespace orv::testing
