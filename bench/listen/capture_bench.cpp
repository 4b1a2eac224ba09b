// End-to-end measurements of orv-listen on PipeWire in a private headless session:
//   latency  from a tone onset in the player (the moment the player hands the first loud
//            sample to PipeWire) to the "speechStart" line arriving on orv-listen's
//            standard output; median and maximum over the onsets;
//   CPU      user + system time of orv-listen per minute of capture, as a share of one
//            core, next to `pw-record --target` of the same player (16 kHz mono s16 at
//            the same quantum) capturing at the same time, the player and the PipeWire
//            daemon in the same run;
//   memory   orv-listen's resident set size sampled through the capture.
//
// Usage: listen_capture_bench [--seconds N] [--onsets N]
//   --seconds  length of the capture (default 600); the onsets come first
//   --onsets   number of tone onsets timed (default 20)
//
// Exits 1, saying why, when it measured less than it was asked to: an onset without its
// "speechStart", a capture that ended early, or a pw-record that captured nothing.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/listen/capture_measures.h"
#include "bench/listen/capture_run.h"
#include "tests/harness/desktop_session.h"
#include "tests/listen/listen_host.h"

using namespace std::chrono_literals;
using orv::bench::cpuSeconds;
using orv::bench::rssKb;
using orv::testing::Clock;

namespace {

pid_t pipewireDaemon(const orv::testing::DesktopSession& session) {
    for (pid_t pid : session.processes()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "pipewire") {
            return pid;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = orv::bench::readArguments(argc, argv, 600);
    const int seconds = arguments.seconds;
    const int onsets = arguments.onsets;
    orv::testing::SessionOptions options;
    options.x11 = false;
    options.audio = true;
    std::string error;
    auto session = orv::testing::DesktopSession::start(options, &error);
    if (!session) {
        std::fprintf(stderr, "session: %s\n", error.c_str());
        return 1;
    }
    // A name of this run's own: a player of the same name elsewhere on the machine (the
    // process table is the user's, not the session's) would make the target ambiguous.
    const std::string appName = "orvb-tone-" + std::to_string(getpid());

    // Quiet long enough for the capture to start, then the bursts and a steady tone.
    auto player = orv::bench::OnsetPlayer::start(*session, ORV_TONE_PLAYER, appName, 2000, onsets);
    if (!player) {
        return 1;
    }
    auto listen = orv::bench::startCapturing(*session, appName);
    if (!listen) {
        return 1;
    }
    // The reference: PipeWire's own recorder on the player's stream (its node is named
    // "orv-tone"; the session holds no other), as 16 kHz mono s16 at the same quantum.
    const std::string recording = session->directory() + "/pw-record.wav";
    auto recorder =
        orv::testing::spawn({"pw-record", "--target", "orv-tone", "--rate", "16000", "--channels",
                             "1", "--format", "s16", "--latency", "1024/48000", recording},
                            session->environment());
    if (!recorder) {
        std::fprintf(stderr, "cannot start pw-record\n");
        return 1;
    }
    const auto started = Clock::now();
    const pid_t daemon = pipewireDaemon(*session);
    const double recorderCpu0 = cpuSeconds(recorder->pid);
    const double listenCpu0 = cpuSeconds(listen->pid());
    const double playerCpu0 = cpuSeconds(player->pid());
    const double daemonCpu0 = daemon > 0 ? cpuSeconds(daemon) : 0;

    std::vector<std::pair<double, long>> rss;  // seconds since start, kB
    const auto end = started + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        rss.emplace_back(std::chrono::duration<double>(Clock::now() - started).count(),
                         rssKb(listen->pid()));
        std::this_thread::sleep_until(std::min(end, Clock::now() + 10s));
    }
    rss.emplace_back(std::chrono::duration<double>(Clock::now() - started).count(),
                     rssKb(listen->pid()));
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const double listenCpu = cpuSeconds(listen->pid()) - listenCpu0;
    const double recorderCpu = cpuSeconds(recorder->pid) - recorderCpu0;
    const double playerCpu = cpuSeconds(player->pid()) - playerCpu0;
    const double daemonCpu = daemon > 0 ? cpuSeconds(daemon) - daemonCpu0 : 0;

    const auto capture = orv::bench::measureOnsets(*player, started, onsets, *listen);
    listen->command({{"cmd", "stop"}}, 20s);
    recorder->kill(SIGINT);
    recorder->waitExit(5s, nullptr);
    std::ifstream recorded(recording, std::ios::binary | std::ios::ate);
    const double recordedSeconds =
        recorded ? static_cast<double>(static_cast<long long>(recorded.tellg()) - 44) / 32000 : 0;
    player->stop();

    std::printf("orv-listen on PipeWire, %.0f s of capture, %d onsets scheduled\n", elapsed,
                onsets);
    orv::bench::printLatencies(capture.latencies);
    std::printf(
        "CPU, share of one core: orv-listen %.2f %% (%.2f s per minute), pw-record %.2f %% "
        "(%.2f s per minute, %.1f s of audio recorded), ratio %.2f; player %.2f %%, "
        "pipewire daemon %.2f %%\n",
        100 * listenCpu / elapsed, 60 * listenCpu / elapsed, 100 * recorderCpu / elapsed,
        60 * recorderCpu / elapsed, recordedSeconds,
        recorderCpu > 0 ? listenCpu / recorderCpu : 0.0, 100 * playerCpu / elapsed,
        100 * daemonCpu / elapsed);
    std::printf("orv-listen RSS (kB) by time (s):");
    for (const auto& [at, kb] : rss) {
        std::printf(" %.0f:%ld", at, kb);
    }
    std::printf("\n");
    if (rss.size() >= 2) {
        long first = rss[std::min<std::size_t>(1, rss.size() - 1)].second;
        long last = rss.back().second;
        std::printf("RSS from %.0f s to the end: %ld kB -> %ld kB (%+ld kB)\n",
                    rss[std::min<std::size_t>(1, rss.size() - 1)].first, first, last, last - first);
    }
    int failures = orv::bench::reportCaptureShortfalls(capture, onsets, player->onsetsSeen());
    if (recordedSeconds < elapsed / 2) {
        std::fprintf(stderr,
                     "FAILED: pw-record recorded %.1f s of %.0f s: the reference measured "
                     "nothing\n",
                     recordedSeconds, elapsed);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
