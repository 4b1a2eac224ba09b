// End-to-end measurements of orv-listen on a PulseAudio server (no PipeWire) in a private
// headless session:
//   latency  from a tone onset in the player (the moment it hands the block holding the
//            first loud sample to the server) to the "speechStart" line arriving on
//            orv-listen's standard output; median and maximum over the onsets;
//   CPU      in two phases of the same length, with the same player: orv-listen
//            capturing the player, then `parec --monitor-stream` of the player's sink
//            input alone (16 kHz mono s16, 10 ms fragments); each with the server's CPU
//            in that phase, so that the cost a capture adds to the server counts.
//
// Usage: listen_pulse_capture_bench [--seconds N] [--onsets N]
//   --seconds  length of each phase (default 120); the onsets come first in the first
//   --onsets   number of tone onsets timed (default 20)
//
// Exits 1, saying why, when it measured less than it was asked to.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/listen/capture_measures.h"
#include "bench/listen/capture_run.h"
#include "tests/harness/desktop_session.h"
#include "tests/listen/listen_host.h"

using namespace std::chrono_literals;
using orv::bench::cpuSeconds;
using orv::testing::Clock;

namespace {

// The index of the only sink input of the session (the player's), as pactl lists it.
std::string onlySinkInput(const orv::testing::DesktopSession& session) {
    auto pactl =
        orv::testing::spawn({"pactl", "list", "short", "sink-inputs"}, session.environment(), true);
    if (!pactl) {
        return {};
    }
    std::string index;
    while (auto line = orv::testing::readLine(pactl->stdoutFd, 10s)) {
        if (index.empty()) {
            index = line->substr(0, line->find('\t'));
        }
    }
    pactl->waitExit(10s, nullptr);
    return index;
}

// The session's PulseAudio daemon: the one process the session started.
pid_t pulseDaemon(const orv::testing::DesktopSession& session) {
    auto pids = session.processes();
    return pids.size() == 1 ? pids.front() : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = orv::bench::readArguments(argc, argv, 120);
    const int seconds = arguments.seconds;
    const int onsets = arguments.onsets;
    orv::testing::SessionOptions options;
    options.x11 = false;
    options.dbus = false;
    options.pulseAudio = true;
    std::string error;
    auto session = orv::testing::DesktopSession::start(options, &error);
    if (!session) {
        std::fprintf(stderr, "session: %s\n", error.c_str());
        return 1;
    }
    const pid_t daemon = pulseDaemon(*session);
    const std::string appName = "orvb-patone-" + std::to_string(getpid());
    // Quiet for the start, then the bursts and a steady tone.
    auto player =
        orv::bench::OnsetPlayer::start(*session, ORV_PULSE_TONE_PLAYER, appName, 3000, onsets);
    if (!player) {
        return 1;
    }

    // Phase 1: orv-listen.
    auto listen = orv::bench::startCapturing(*session, appName);
    if (!listen) {
        return 1;
    }
    const auto started = Clock::now();
    const double listenCpu0 = cpuSeconds(listen->pid());
    const double daemonCpu0 = daemon > 0 ? cpuSeconds(daemon) : 0;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double listenCpu = cpuSeconds(listen->pid()) - listenCpu0;
    const double daemonWithListen = daemon > 0 ? cpuSeconds(daemon) - daemonCpu0 : 0;
    const std::int64_t capturedSamples = listen->samples();

    const auto capture = orv::bench::measureOnsets(*player, started, onsets, *listen);
    listen->command({{"cmd", "stop"}}, 20s);
    listen->waitExit(10s, nullptr);

    // Phase 2: parec on the same sink input, for as long.
    const std::string sinkInput = onlySinkInput(*session);
    const std::string recording = session->directory() + "/parec.raw";
    auto recorder = orv::testing::spawn(
        {"sh", "-c",
         "exec parec --monitor-stream=" + sinkInput +
             " --rate=16000 --channels=1 --format=s16le --latency-msec=10 --raw > " + recording},
        session->environment(), false);
    if (sinkInput.empty() || !recorder) {
        std::fprintf(stderr, "cannot start parec (sink input '%s')\n", sinkInput.c_str());
        return 1;
    }
    const auto recordStarted = Clock::now();
    const double recorderCpu0 = cpuSeconds(recorder->pid);
    const double daemonCpu1 = daemon > 0 ? cpuSeconds(daemon) : 0;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double recordElapsed =
        std::chrono::duration<double>(Clock::now() - recordStarted).count();
    const double recorderCpu = cpuSeconds(recorder->pid) - recorderCpu0;
    const double daemonWithParec = daemon > 0 ? cpuSeconds(daemon) - daemonCpu1 : 0;
    recorder->kill(SIGINT);
    recorder->waitExit(5s, nullptr);
    std::error_code ec;
    const double recordedSeconds =
        static_cast<double>(std::filesystem::file_size(recording, ec)) / 32000;
    player->stop();

    std::printf("orv-listen on PulseAudio, %.0f s of capture, then parec for %.0f s; %d onsets\n",
                elapsed, recordElapsed, onsets);
    orv::bench::printLatencies(capture.latencies);
    const double ours = (listenCpu + daemonWithListen) / elapsed;
    const double theirs = (recorderCpu + daemonWithParec) / recordElapsed;
    std::printf(
        "CPU, share of one core: orv-listen %.2f %% + server %.2f %% = %.2f %%; parec %.2f %% + "
        "server %.2f %% = %.2f %% (%.1f s of audio recorded); ratio %.2f\n",
        100 * listenCpu / elapsed, 100 * daemonWithListen / elapsed, 100 * ours,
        100 * recorderCpu / recordElapsed, 100 * daemonWithParec / recordElapsed, 100 * theirs,
        recordedSeconds, theirs > 0 ? ours / theirs : 0.0);
    int failures = orv::bench::reportCaptureShortfalls(capture, onsets, player->onsetsSeen());
    if (capturedSamples < static_cast<std::int64_t>(elapsed * 16000 / 2) ||
        recordedSeconds < recordElapsed / 2) {
        std::fprintf(stderr,
                     "FAILED: orv-listen captured %.1f s, parec %.1f s: less than half the run\n",
                     static_cast<double>(capturedSamples) / 16000, recordedSeconds);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
