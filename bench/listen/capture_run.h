// The run the capture benchmarks share on every audio server: a copy of a tone player on
// the burst schedule whose onset times are collected as it prints them, orv-listen
// capturing it, the onset latencies and the verdict on what was measured. Each benchmark
// keeps only its server and the peer it compares with.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/listen/capture_measures.h"
#include "tests/harness/desktop_session.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"

namespace orv::bench {

// A copy of the tone player at `binary`, named `appName`, playing burstSchedule(quietMs,
// onsets) at 440 Hz; a thread reads the "onset <ns>" lines it prints (CLOCK_MONOTONIC,
// the clock of testing::Clock) until its standard output ends.
class OnsetPlayer {
  public:
    // Null, saying why on standard error, when the player does not start.
    static std::unique_ptr<OnsetPlayer> start(const testing::DesktopSession& session,
                                              const std::string& binary, const std::string& appName,
                                              int quietMs, int onsets) {
        std::string error;
        auto player = testing::startTonePlayer(
            session, testing::copyExecutable(binary, session.directory() + "/apps", appName),
            {"--freq", "440", "--schedule", burstSchedule(quietMs, onsets)}, &error);
        if (!player.process) {
            std::fprintf(stderr, "player: %s\n", error.c_str());
            return nullptr;
        }
        return std::unique_ptr<OnsetPlayer>(new OnsetPlayer(std::move(player)));
    }

    ~OnsetPlayer() { stop(); }
    OnsetPlayer(const OnsetPlayer&) = delete;
    OnsetPlayer& operator=(const OnsetPlayer&) = delete;

    pid_t pid() const { return player_.process->pid; }

    // Ends the player (SIGTERM, SIGKILL after 5 s) and the thread that reads it.
    void stop() {
        if (!reader_.joinable()) {
            return;
        }
        player_.process->kill(SIGTERM);
        if (!player_.process->waitExit(std::chrono::seconds(5), nullptr)) {
            player_.process->kill(SIGKILL);
            player_.process->waitExit(std::chrono::seconds(5), nullptr);
        }
        reader_.join();
    }

    // The onsets the player has told of so far.
    std::size_t onsetsSeen() const {
        std::lock_guard lock(mutex_);
        return onsets_.size();
    }

    // onsetLatencies of the onsets told so far.
    std::vector<double> latencies(testing::Clock::time_point started, std::size_t most,
                                  const testing::ListenHost& listen) const {
        std::lock_guard lock(mutex_);
        return onsetLatencies(onsets_, started, most, listen);
    }

  private:
    explicit OnsetPlayer(testing::Player player) : player_(std::move(player)) {
        reader_ = std::thread([this] {
            while (auto line =
                       testing::readLine(player_.process->stdoutFd, std::chrono::hours(1))) {
                if (line->rfind("onset ", 0) == 0) {
                    const std::chrono::nanoseconds ns(std::stoll(line->substr(6)));
                    std::lock_guard lock(mutex_);
                    onsets_.push_back(testing::Clock::time_point(ns));
                }
            }
        });
    }

    testing::Player player_;
    mutable std::mutex mutex_;
    std::vector<testing::Clock::time_point> onsets_;
    std::thread reader_;
};

// An orv-listen in `session` capturing `appName`; null, saying why on standard error,
// when it does not start or its "start" fails.
inline std::unique_ptr<testing::ListenHost> startCapturing(const testing::DesktopSession& session,
                                                           const std::string& appName) {
    auto listen = testing::ListenHost::start(ORV_LISTEN_BINARY, session.environment());
    if (!listen) {
        std::fprintf(stderr, "cannot start orv-listen\n");
        return nullptr;
    }
    auto reply =
        listen->command({{"cmd", "start"}, {"bundleId", appName}}, std::chrono::seconds(40));
    if (!reply || !reply->value("ok", false)) {
        std::fprintf(stderr, "start failed: %s\n", reply ? reply->dump().c_str() : "no reply");
        return nullptr;
    }
    return listen;
}

// What orv-listen's capture gave from `started` on: the latency of each onset (at most
// `onsets`), and whether the capture ended while it was measured.
struct OnsetCapture {
    std::vector<double> latencies;
    bool endedEarly = false;
};

inline OnsetCapture measureOnsets(const OnsetPlayer& player, testing::Clock::time_point started,
                                  int onsets, const testing::ListenHost& listen) {
    OnsetCapture capture;
    capture.latencies = player.latencies(started, static_cast<std::size_t>(onsets), listen);
    // A capture that ended before the run did measured less than the run claims.
    capture.endedEarly = captureEnded(listen);
    return capture;
}

// Says on standard error what the capture measured less than asked (an onset without its
// "speechStart", a capture that ended during the run); how many such failures.
inline int reportCaptureShortfalls(const OnsetCapture& capture, int onsets,
                                   std::size_t onsetsSeen) {
    int failures = 0;
    if (capture.latencies.size() < static_cast<std::size_t>(onsets)) {
        std::fprintf(stderr,
                     "FAILED: %zu of %d onsets brought a \"speechStart\" (%zu onsets seen from "
                     "the player): the latency was not measured\n",
                     capture.latencies.size(), onsets, onsetsSeen);
        ++failures;
    }
    if (capture.endedEarly) {
        std::fprintf(stderr, "FAILED: the capture ended with \"streamStopped\" during the run\n");
        ++failures;
    }
    return failures;
}

}  // namespace orv::bench
