// Faults of the real services while orv-listen captures an application, and a host that
// misbehaves: the PipeWire daemon killed again and again, WirePlumber restarted, the
// target stopped and killed, a target that opens and closes streams fast, a target with
// more streams than one capture port takes, the host closing standard output, and the
// host not reading for ten seconds. The whole standard output is read through the stream
// inspector's strict parser and validator, so every run also checks that nothing was torn or out of
// order. What the capture tests already cover (one daemon death, the target quitting,
// end of input during a capture) is not repeated here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "tests/harness/desktop_session.h"
#include "tests/harness/process_status.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"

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
    void startPlayer(const std::string& name, Player* player,
                     std::vector<std::string> args = {"--freq", "440"}) {
        std::string error;
        *player = orv::testing::startTonePlayer(
            *session_, orv::testing::copyExecutable(ORV_TONE_PLAYER, apps_, name), args, &error);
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

    // "stop": an ok reply, then the process ends with status 0.
    void stopAndExpectExitZero() {
        auto stop = listen_->command({{"cmd", "stop"}}, kReplyBound);
        ASSERT_TRUE(stop) << "no reply to stop";
        EXPECT_EQ(stop->value("ok", false), true);
        int status = -1;
        ASSERT_TRUE(listen_->waitExit(15s, &status)) << "orv-listen did not end after stop";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // Waits until PipeWire shows `wanted` links into the capture node, all of them
    // active; fails with what it saw last.
    // Every link into the capture made and active. With hundreds of links the graph
    // activates them a dozen or so a second, and each pw-dump of it takes seconds, so the
    // bound is long (measured: all 400 active after 20 to 35 s on this machine).
    void waitForActiveLinks(int wanted) {
        std::optional<orv::testing::LinkCensus> census;
        const auto deadline = Clock::now() + 5 * kAudioBound;
        while (Clock::now() < deadline) {
            census = orv::testing::linksInto(*session_, "orv-listen");
            if (census && census->links == wanted && census->active == wanted) {
                return;
            }
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(census) << "pw-dump gave nothing readable";
        FAIL() << census->links << " links into the capture, " << census->active << " active, "
               << census->failed << " failed; wanted " << wanted << " active";
    }

    // Waits until orv-listen has `wanted` file descriptors open (or fewer); what it has.
    int waitForDescriptorsAtMost(int wanted) {
        int open = openFileDescriptors(listen_->pid());
        const auto deadline = Clock::now() + kAudioBound;
        while (open > wanted && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            open = openFileDescriptors(listen_->pid());
        }
        return open;
    }

    std::unique_ptr<DesktopSession> session_;
    std::string apps_;
    std::unique_ptr<ListenHost> listen_;
};

// A target that opens and closes a stream 20 times a second beside the one it keeps
// playing, natively or through the PulseAudio protocol (a short paplay child each time,
// a client of its own that comes and goes): links to streams that are already gone
// fail, and the daemon says so about objects that went away; none of that ends the
// capture. A minute of audio arrives, in a stream that parses strictly, with the steady
// tone in it to the end; a stream the target opens after that minute is still linked.
// Whether a churning stream itself is heard depends on whether the graph finishes
// setting up its link within the stream's 50 ms; on a loaded machine none may, so its
// level is told, not required.
TEST_F(ListenFaults, TargetChurningStreamsDoesNotEndTheCapture) {
    const std::string wav = session_->directory() + "/churn.wav";
    ASSERT_TRUE(orv::testing::writeToneWav(wav, 1000, 0.1, 48000));
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case cases[] = {{"orv-tone-churn", {}}, {"orv-tone-churn-pulse", {"--churn-wav", wav}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--freq",        "440",  "--churn-ms",  "50",
                                      "--extra-freq",  "1000", "--extra-amp", "0.3",
                                      "--second-freq", "1500"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Player player;
        ASSERT_NO_FATAL_FAILURE(startPlayer(c.name, &player, args));
        ASSERT_NO_FATAL_FAILURE(startListen());
        ASSERT_NO_FATAL_FAILURE(startCapture(c.name));
        for (int second = 5; second <= 60; second += 5) {
            SCOPED_TRACE("after " + std::to_string(second) + " s");
            ASSERT_NO_FATAL_FAILURE(waitForMoreAudio(5));
            ASSERT_EQ(listen_->countEvents("streamStopped"), 0);
        }
        // A minute of failed links has not used up what linking needs: a stream opened now,
        // and kept, reaches the capture.
        const std::size_t atSecond = listen_->pcm().size();
        ASSERT_EQ(kill(player.process->pid, SIGUSR1), 0);
        auto said = orv::testing::readLine(player.process->stdoutFd, kAudioBound);
        ASSERT_TRUE(said && said->rfind("second ", 0) == 0) << "the player opened no stream";
        ASSERT_NO_FATAL_FAILURE(waitForMoreAudio(3));
        const auto pcm = listen_->pcm();
        EXPECT_GT(orv::testing::best(orv::testing::windowLevelsDb(pcm, atSecond, pcm.size(), 1500)),
                  -30)
            << "the stream opened after the churn never reached the capture";
        EXPECT_GT(orv::testing::best(
                      orv::testing::windowLevelsDb(pcm, pcm.size() - 2 * kRate, pcm.size(), 440)),
                  -30)
            << "the steady tone is missing at the end";
        const double churned =
            orv::testing::best(orv::testing::windowLevelsDb(pcm, 0, atSecond, 1000));
        ASSERT_NO_FATAL_FAILURE(stopAndExpectExitZero());
        EXPECT_EQ(listen_->countEvents("streamStopped"), 0);
        expectCleanStream();
        std::cout << "[ churn    ] " << c.name << ": " << pcm.size() / kRate
                  << " s captured; churning tone at best " << churned << " dB\n";
    }
}

// One process playing 200 stereo streams at once: 400 links, more than one capture port
// takes (the 199 extra ones are linked by nothing but the capture). Every stream is
// linked, every link active, the tone arrives; when the target is killed
// the capture ends with "SOURCE_GONE" and orv-listen is back to the file descriptors it
// had before the start; a second such capture ends with a clean "stop" reply and exit 0.
TEST_F(ListenFaults, TargetWithTwoHundredStreamsIsCapturedAndTornDownCleanly) {
    constexpr int kStreams = 200;
    const std::vector<std::string> args{
        "--freq",       "440",  "--extra",     std::to_string(kStreams - 1),
        "--extra-freq", "1000", "--extra-amp", "0.002"};
    ASSERT_NO_FATAL_FAILURE(startListen());
    // Once a first "probe" has set up the client library, which stays for the process.
    ASSERT_TRUE(listen_->command({{"cmd", "probe"}}, kReplyBound));
    const int before = openFileDescriptors(listen_->pid());
    ASSERT_GT(before, 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Player player;
        ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-many", &player, args));
        const std::size_t from = listen_->records().size();
        const std::int64_t atStart = listen_->samples();
        ASSERT_NO_FATAL_FAILURE(startCapture("orv-tone-many"));
        ASSERT_NO_FATAL_FAILURE(waitForActiveLinks(2 * kStreams));
        // The extra streams play only where the capture links them; the player says when
        // each has had a buffer. The graph does not always run all 199 of one client within
        // a minute although every link is active, so this is told, not required.
        auto all = orv::testing::readLine(player.process->stdoutFd, 3 * kAudioBound);
        std::cout << "[ streams  ] round " << round << ": "
                  << (all ? "the player said \"" + *all + "\""
                          : std::string("not every extra stream had a buffer within 60 s"))
                  << "\n";
        const int during = openFileDescriptors(listen_->pid());
        ASSERT_NO_FATAL_FAILURE(waitForMoreAudio(1.5));
        const auto pcm = listen_->pcm();
        EXPECT_GT(orv::testing::best(orv::testing::windowLevelsDb(
                      pcm, static_cast<std::size_t>(atStart) + kRate / 2, pcm.size(), 440)),
                  -30)
            << "the first stream's tone is missing";
        for (const std::string& line : listen_->stderrLines()) {
            EXPECT_EQ(line.find("failed at"), std::string::npos) << line;
        }
        if (round == 1) {
            ASSERT_EQ(::kill(player.process->pid, SIGKILL), 0);
            ASSERT_TRUE(player.process->waitExit(10s, nullptr));
            auto stopped = listen_->waitForJson(isEvent("streamStopped"), kAudioBound, from);
            ASSERT_TRUE(stopped) << "no streamStopped after the target was killed";
            EXPECT_EQ(stopped->second.value("error", ""), "SOURCE_GONE");
            const int after = waitForDescriptorsAtMost(before);
            EXPECT_EQ(after, before) << "file descriptors: " << before << " before the start, "
                                     << during << " while capturing, " << after << " after";
            std::cout << "[ streams  ] file descriptors: " << before << " before, " << during
                      << " while capturing " << kStreams << " streams, " << after << " after\n";
        } else {
            ASSERT_NO_FATAL_FAILURE(stopAndExpectExitZero());
            const auto records = listen_->records();
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.back().object.value("ok", false), true)
                << "the stop reply is not last";
        }
    }
    EXPECT_EQ(listen_->countEvents("streamStopped"), 1);
    expectCleanStream();
}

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
