// Faults of the real services while orv-listen captures an application, and a host that
// misbehaves: the PipeWire daemon killed again and again, WirePlumber restarted, the
// target stopped and killed, the host closing standard output, and the host not reading
// for ten seconds. The whole standard output is read through the stream inspector's
// strict parser and validator, so every run also checks that nothing was torn or out of
// order. What the capture tests already cover (one daemon death, the target quitting,
// end of input during a capture) is not repeated here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "tests/harness/desktop_session.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"
#include "tests/harness/process_status.h"

namespace orv::reliability {
namespace {

using namespace std::chrono_literals;
using orv::testing::Clock;
using orv::testing::DesktopSession;
using orv::testing::isEvent;
using orv::testing::ListenHost;
using orv::testing::Player;
using orv::testing::SessionOptions;

constexpr std::int64_t kRate = 16000;
// "start" may block for 20 s + 15 s in the worst case.
constexpr auto kReplyBound = 40s;
constexpr auto kAudioBound = 20s;
constexpr auto kLivenessPoll = 5s;
// While the host does not read, audio waits in orv-listen's queues: 10 s of 48 kHz
// stereo float is under 4 MB. The bound leaves room for the allocator's own slack.
constexpr long kPauseGrowthBoundKiB = 32 * 1024;

class ListenFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        SessionOptions options;
        options.x11 = false;
        options.audio = true;
        std::string error;
        session_ = DesktopSession::start(options, &error);
        ASSERT_TRUE(session_) << error;
        apps_ = session_->directory() + "/apps";
    }

    // The tone player under `name`, playing until killed.
    void startPlayer(const std::string& name, Player* player) {
        std::string error;
        *player = orv::testing::startTonePlayer(
            *session_, orv::testing::copyExecutable(ORV_TONE_PLAYER, apps_, name),
            {"--freq", "440"}, &error);
        ASSERT_TRUE(player->process) << error;
    }

    void startListen() {
        listen_ = ListenHost::start(ORV_LISTEN_BINARY, session_->environment());
        ASSERT_TRUE(listen_) << "cannot start orv-listen";
    }

    void startCapture(const std::string& bundleId) {
        auto reply = listen_->command({{"cmd", "start"}, {"bundleId", bundleId}}, kReplyBound);
        ASSERT_TRUE(reply) << "no reply to start";
        ASSERT_EQ(reply->value("ok", false), true) << reply->dump();
    }

    // Waits for `seconds` more seconds of audio than has arrived so far.
    void waitForMoreAudio(double seconds) {
        const auto wanted = listen_->samples() + static_cast<std::int64_t>(seconds * kRate);
        ASSERT_TRUE(listen_->waitForSamples(wanted, kAudioBound))
            << "no audio: " << listen_->samples() << " samples";
    }

    // orv-listen capturing a new player `name`, with half a second of its audio in.
    void startCapturing(const std::string& name, Player* player) {
        ASSERT_NO_FATAL_FAILURE(startPlayer(name, player));
        ASSERT_NO_FATAL_FAILURE(startListen());
        ASSERT_NO_FATAL_FAILURE(startCapture(name));
        ASSERT_NO_FATAL_FAILURE(waitForMoreAudio(0.5));
    }

    pid_t pipewirePid() const {
        for (pid_t pid : session_->processes()) {
            if (processName(pid) == "pipewire") {
                return pid;
            }
        }
        return -1;
    }

    void expectCleanStream() {
        auto fault = listen_->fault();
        EXPECT_FALSE(fault) << "at byte " << fault->offset << ": " << fault->message;
    }

    std::unique_ptr<DesktopSession> session_;
    std::string apps_;
    std::unique_ptr<ListenHost> listen_;
};

// The daemon is killed (SIGKILL) three times in a row during a capture: each time one
// "streamStopped", and after each restart a new "start" captures again, in the same
// process.
TEST_F(ListenFaults, DaemonKilledThreeTimesEachRestartTakesANewStart) {
    ASSERT_NO_FATAL_FAILURE(startListen());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Player player;
        ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-daemon", &player));
        const std::size_t from = listen_->records().size();
        ASSERT_NO_FATAL_FAILURE(startCapture("orv-tone-daemon"));
        ASSERT_NO_FATAL_FAILURE(waitForMoreAudio(0.5));

        const pid_t daemon = pipewirePid();
        ASSERT_GT(daemon, 0) << "no pipewire among the session's processes";
        ASSERT_EQ(::kill(daemon, SIGKILL), 0);
        auto stopped = listen_->waitForJson(isEvent("streamStopped"), 15s, from);
        ASSERT_TRUE(stopped) << "no streamStopped after the daemon was killed";
        EXPECT_EQ(stopped->second.value("error", ""), "STREAM_FAILED");

        // The rest of the stack goes, the player with it; then everything comes back.
        ASSERT_TRUE(session_->stopAudio()) << session_->lastError();
        player.process.reset();
        auto probe = listen_->command({{"cmd", "probe"}}, kReplyBound);
        ASSERT_TRUE(probe) << "no answer while the daemon is gone";
        EXPECT_EQ(probe->value("permission", ""), "denied");
        ASSERT_TRUE(session_->startAudio()) << session_->lastError();
        EXPECT_EQ(listen_->countEvents("streamStopped", from), 1);
    }
    Player last;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-daemon", &last));
    ASSERT_NO_FATAL_FAILURE(startCapture("orv-tone-daemon"));
    ASSERT_NO_FATAL_FAILURE(waitForMoreAudio(0.5));
    auto stop = listen_->command({{"cmd", "stop"}}, kReplyBound);
    ASSERT_TRUE(stop);
    int status = -1;
    ASSERT_TRUE(listen_->waitExit(15s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(listen_->countEvents("streamStopped"), 3);
    expectCleanStream();
}

// WirePlumber restarts under a running capture: the capture goes on, or it ends with
// exactly one "streamStopped" and a new "start" works.
TEST_F(ListenFaults, WirePlumberRestartGoesOnOrEndsOnce) {
    Player player;
    ASSERT_NO_FATAL_FAILURE(startCapturing("orv-tone-wp", &player));

    ASSERT_TRUE(session_->restartWirePlumber()) << session_->lastError();
    const std::int64_t after = listen_->samples();
    // Two seconds of audio past the restart, unless the capture ended first.
    const bool goesOn = listen_->waitForSamples(after + 2 * kRate, kAudioBound) &&
                        listen_->countEvents("streamStopped") == 0;
    if (!goesOn) {
        EXPECT_EQ(listen_->countEvents("streamStopped"), 1);
        ASSERT_NO_FATAL_FAILURE(startCapture("orv-tone-wp"));
        ASSERT_NO_FATAL_FAILURE(waitForMoreAudio(1));
    }
    std::cout << "[ wireplumber ] the capture " << (goesOn ? "went on" : "ended once") << "\n";
    auto stop = listen_->command({{"cmd", "stop"}}, kReplyBound);
    ASSERT_TRUE(stop);
    EXPECT_LE(listen_->countEvents("streamStopped"), 1);
    expectCleanStream();
}

// The target is stopped (SIGSTOP) beyond a liveness check: no crash, no burst of events,
// the program answers. Killed (SIGKILL) then, it is gone: "SOURCE_GONE".
TEST_F(ListenFaults, TargetStoppedThenKilled) {
    Player player;
    ASSERT_NO_FATAL_FAILURE(startCapturing("orv-tone-sigstop", &player));

    ASSERT_EQ(::kill(player.process->pid, SIGSTOP), 0);
    const std::size_t from = listen_->records().size();
    const std::size_t diagnosticsBefore = listen_->stderrLines().size();
    // A stopped process still runs: nothing may end the capture meanwhile.
    EXPECT_FALSE(listen_->waitForJson(isEvent("streamStopped"), kLivenessPoll + 2s, from));
    auto probe = listen_->command({{"cmd", "probe"}}, kReplyBound);
    ASSERT_TRUE(probe) << "no answer while the target is stopped";
    EXPECT_EQ(probe->value("permission", ""), "granted");
    // At most the speech end of the tone that stopped, and nothing else.
    int eventsWhileStopped =
        listen_->countEvents("speechStart", from) + listen_->countEvents("speechEnd", from);
    EXPECT_LE(eventsWhileStopped, 1);
    const auto diagnostics = listen_->stderrLines();
    EXPECT_LE(diagnostics.size() - diagnosticsBefore, 2u) << "diagnostics while stopped";
    for (std::size_t i = diagnosticsBefore; i < diagnostics.size(); ++i) {
        std::cout << "[ stopped  ] " << diagnostics[i] << "\n";
    }

    ASSERT_EQ(::kill(player.process->pid, SIGKILL), 0);
    ASSERT_TRUE(player.process->waitExit(10s, nullptr));
    auto stopped = listen_->waitForJson(isEvent("streamStopped"), kLivenessPoll + 5s, from);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->second.value("error", ""), "SOURCE_GONE");
    EXPECT_EQ(listen_->countEvents("streamStopped"), 1);
    expectCleanStream();
}

// The host closes its end of standard output during a capture: the next write ends the
// process with status 0 and the diagnostic.
TEST_F(ListenFaults, HostClosingStdoutEndsTheProcessWithStatusZero) {
    Player player;
    ASSERT_NO_FATAL_FAILURE(startCapturing("orv-tone-closed", &player));

    listen_->closeOutput();
    int status = -1;
    ASSERT_TRUE(listen_->waitExit(15s, &status)) << "orv-listen did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(listen_->waitForStderr("[orv-listen] stdout closed; exiting", 5s));
    expectCleanStream();
}

// The host stops reading for ten seconds during a capture and then reads on: nothing is
// lost, torn or reordered (the stream parses strictly, every frame but the last is
// whole, the closing "speechEnd" sits at the end of all converted audio, which is two
// bytes a sample, and nothing was dropped at the capture), and memory stays bounded.
TEST_F(ListenFaults, HostNotReadingForTenSecondsLosesNothing) {
    Player player;
    ASSERT_NO_FATAL_FAILURE(startCapturing("orv-tone-paused", &player));

    const long before = residentKiB(listen_->pid());
    listen_->pauseReading();
    long highest = before;
    // The fault itself: ten seconds without reading, watching memory meanwhile.
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(200ms);
        highest = std::max(highest, residentKiB(listen_->pid()));
    }
    const std::int64_t atResume = listen_->samples();
    listen_->resumeReading();
    // Ten seconds of audio waited in the program; it all comes through.
    ASSERT_TRUE(listen_->waitForSamples(atResume + 10 * kRate, kAudioBound));
    auto stop = listen_->command({{"cmd", "stop"}}, kReplyBound);
    ASSERT_TRUE(stop);
    int status = -1;
    ASSERT_TRUE(listen_->waitExit(15s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    expectCleanStream();
    const auto records = listen_->records();
    std::int64_t samples = 0, bytes = 0;
    std::size_t frames = 0;
    std::optional<std::int64_t> lastSpeechEnd;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        if (r.kind == orv::inspect::Record::Kind::frame) {
            ++frames;
            bytes += static_cast<std::int64_t>(r.payload.size());
            samples += static_cast<std::int64_t>(r.payload.size() / 2);
        } else if (stringField(r.object, "evt").value_or("") == "speechEnd") {
            lastSpeechEnd = integralValue(r.object["atMs"]);
        }
    }
    EXPECT_EQ(bytes, 2 * samples);
    EXPECT_GE(samples, atResume + 10 * kRate) << "less audio than the capture lasted";
    ASSERT_TRUE(lastSpeechEnd) << "the tone's segment was not closed";
    EXPECT_EQ(*lastSpeechEnd, samples * 1000 / kRate);
    for (const std::string& line : listen_->stderrLines()) {
        EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
    }
    EXPECT_LE(highest - before, kPauseGrowthBoundKiB);
    std::cout << "[ paused   ] " << frames << " frames, " << samples << " samples; resident "
              << before << " KiB before, at most " << highest << " KiB while not read\n";
}

}  // namespace
}  // namespace orv::reliability
