// orv-listen on a PulseAudio server without PipeWire: a real pulseaudio daemon in a
// private session, orv-listen driven over its pipes as the host drives it. The players
// are copies of the PulseAudio tone player and of paplay under names of their own, so
// that each is an application of its own. Event times are read from the capture's own
// sample positions, never from a clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "tests/harness/desktop_session.h"
#include "tests/listen/capture_checks.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"
#include "tests/listen/pipewire/tone_checks.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs `argv` (pactl) with `environment` to its end, at most 20 s; whether it exited 0.
bool runsToSuccess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, std::string* output) {
    auto tool = spawn(argv, environment, true);
    if (!tool) {
        return false;
    }
    RunOptions options;
    options.limit = 20s;
    ChildRun run = runToEnd(*tool, options);
    *output = run.output + run.errors;
    return run.exited && run.status == 0;
}

class PulseAudioCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        SessionOptions options;
        options.x11 = false;
        options.pulseAudio = true;
        std::string error;
        session_ = DesktopSession::start(options, &error);
        ASSERT_TRUE(session_) << error;
        apps_ = session_->directory() + "/apps";
    }

    void startPlayer(const std::string& name, const std::vector<std::string>& args, Player* out) {
        std::string error;
        *out = startTonePlayer(*session_, copyExecutable(ORV_PULSE_TONE_PLAYER, apps_, name), args,
                               &error);
        ASSERT_TRUE(out->process) << error;
    }

    void startListen(std::unique_ptr<ListenHost>* out) {
        orv::testing::startListen(*session_, out);
    }

    void startCapturing(const std::string& name, const std::vector<std::string>& args,
                        Player* player, std::unique_ptr<ListenHost>* listen) {
        ASSERT_NO_FATAL_FAILURE(startPlayer(name, args, player));
        ASSERT_NO_FATAL_FAILURE(startListen(listen));
        ASSERT_NO_FATAL_FAILURE(startCapture(**listen, name));
    }

    std::unique_ptr<DesktopSession> session_;
    std::string apps_;
};

// Each application's capture holds its own tone and hardly anything of the other's, and
// orv-listen says which server it captures through.
TEST_F(PulseAudioCapture, EachApplicationIsCapturedAlone) {
    Player low, high;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-pa-low", {"--freq", "440"}, &low));
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-pa-high", {"--freq", "1000"}, &high));
    struct Case {
        const char* bundleId;
        double tone;
        const char* otherName;
        double other;
    };
    const Case cases[] = {{"orv-pa-low", 440, "orv-pa-high", 1000},
                          {"orv-pa-high", 1000, "orv-pa-low", 440}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleId);
        std::unique_ptr<ListenHost> listen;
        ASSERT_NO_FATAL_FAILURE(startListen(&listen));
        EXPECT_TRUE(listen->waitForStderr("audio server: PulseAudio", 10s));
        ASSERT_NO_FATAL_FAILURE(startCapture(*listen, c.bundleId));
        ASSERT_NO_FATAL_FAILURE(
            expectToneAloneFrom(*listen, kRate / 4, c.tone, {{c.otherName, c.other}}));
    }
}

// A paplay copy (its name must hold "play", or it plays its file as raw samples) that claims the
// captured target (its pid and binary) once the capture runs: PulseAudio keeps whatever a client
// says of itself, the target holds one connection to the server and two clients now claim it, so
// the newcomer is not captured; the target's own stream goes on being captured.
TEST_F(PulseAudioCapture, AClientClaimingTheTargetIsNotCaptured) {
    Player target;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing("orv-pa-target", {"--freq", "440"}, &target, &listen));
    ASSERT_TRUE(listen->waitForSamples(kRate / 4, kAudioBound)) << "no audio captured";

    const std::string wav = session_->directory() + "/impostor-1000.wav";
    ASSERT_TRUE(writeToneWav(wav, 1000, 120, 48000));
    std::string error;
    Player impostor = startPulsePlayer(
        *session_, copyExecutable("/usr/bin/paplay", apps_, "orv-paplay-impostor"), wav, &error,
        {"PULSE_PROP=" + processClaim(target.process->pid, "orv-pa-target")});
    ASSERT_TRUE(impostor.process) << error;
    // PulseAudio's null sink plays a client's first stream up to about 1.7 s late, and a
    // record stream attached to a playing one may see its first data up to a second late:
    // the measurement begins after both.
    ASSERT_NO_FATAL_FAILURE(expectToneAloneFrom(*listen, listen->pcm().size() + 3 * kRate, 440,
                                                {{"orv-paplay-impostor", 1000}}));
}

// Tone on and off: the gate's events sit where the schedule puts them (within 60 ms of
// captured audio), and "stop" writes the pending "speechEnd" before its reply.
TEST_F(PulseAudioCapture, SpeechEventsFollowTheSchedule) {
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing(
        "orv-pa-schedule", {"--schedule", "0:3000,1:1000,0:1000,1:0"}, &player, &listen));
    ASSERT_NO_FATAL_FAILURE(expectSpeechEventsFollowTheSchedule(*listen));
    // The frames at "stop" are the framing's, the same on every back end; the PipeWire
    // test checks them (SpeechEventsFollowTheScheduleAndStopFlushes).
    ASSERT_NO_FATAL_FAILURE(expectStopFlushes(*listen, {.shortLastFrame = false}));
}

// A stream that the application opens once the capture runs is captured within about a
// second of audio (plus one frame still in flight when the signal was sent); the first
// stream goes on meanwhile.
TEST_F(PulseAudioCapture, AStreamOpenedLaterJoinsTheCapture) {
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing(
        "orv-pa-later", {"--freq", "440", "--second-freq", "1000"}, &player, &listen));
    ASSERT_NO_FATAL_FAILURE(expectAStreamOpenedLaterJoins(*listen, player));
}

// A player that closes its stream and opens a new one ten times a second, beside a stream
// it keeps: nothing ends the capture, every second of the captured audio (after the first
// two) holds the kept stream's tone, and the stream parses strictly to its end (checked
// when the host ends).
TEST_F(PulseAudioCapture, StreamsChurningTenTimesASecondLoseNothing) {
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing(
        "orv-pa-churn", {"--freq", "1000", "--churn-ms", "100", "--steady-freq", "440"}, &player,
        &listen));
    const std::size_t seconds = 6;
    ASSERT_TRUE(
        listen->waitForSamples(static_cast<std::int64_t>(seconds * kRate), 3 * kAudioBound));
    EXPECT_EQ(listen->countEvents("streamStopped"), 0);
    const auto pcm = listen->pcm();
    // From the second second on: the server may hold the first data of a record stream
    // back for up to about a second, so the steady stream may join after the first one.
    for (std::size_t second = 2; second < seconds; ++second) {
        SCOPED_TRACE("second " + std::to_string(second));
        EXPECT_GT(best(windowLevelsDb(pcm, second * kRate, (second + 1) * kRate, 440)), kPresentDb);
    }
    EXPECT_GT(best(windowLevelsDb(pcm, 0, pcm.size(), 1000)), kPresentDb)
        << "no churning stream ever reached the capture";
    auto reply = listen->command({{"cmd", "stop"}}, kReplyBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("ok", false), true);
    EXPECT_EQ(listen->countEvents("streamStopped"), 0);
    auto fault = listen->fault();
    EXPECT_FALSE(fault) << "at offset " << fault->offset << ": " << fault->message;
}

// The user moves the application's stream to another sink while it is captured: the
// capture follows it there (the server ends the record stream at the move) and nothing
// moves it back.
TEST_F(PulseAudioCapture, AMovedStreamIsFollowedToItsNewSink) {
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing("orv-pa-moved", {"--freq", "440"}, &player, &listen));
    ASSERT_TRUE(listen->waitForSamples(kRate / 2, kAudioBound));
    std::string output;
    ASSERT_TRUE(runsToSuccess(
        {"pactl", "load-module", "module-null-sink", "sink_name=orv-second-sink", "rate=48000"},
        session_->environment(), &output))
        << output;
    ASSERT_TRUE(
        runsToSuccess({"pactl", "list", "short", "sink-inputs"}, session_->environment(), &output))
        << output;
    const std::string sinkInput = output.substr(0, output.find('\t'));
    ASSERT_FALSE(sinkInput.empty()) << "no sink input listed";
    const std::size_t atMove = listen->pcm().size();
    ASSERT_TRUE(runsToSuccess({"pactl", "move-sink-input", sinkInput, "orv-second-sink"},
                              session_->environment(), &output))
        << output;

    // As for a new stream: the server may hold the first data back for about a second.
    const std::size_t begin = atMove + 2 * kRate, end = begin + 2 * kRate;
    ASSERT_TRUE(listen->waitForSamples(end, kAudioBound)) << "the capture stopped at the move";
    EXPECT_GT(best(windowLevelsDb(listen->pcm(), begin, end, 440)), kPresentDb);
    EXPECT_EQ(listen->countEvents("streamStopped"), 0);
    // Still where the user put it: its row of "INDEX<TAB>SINK<TAB>..." names the second sink.
    ASSERT_TRUE(
        runsToSuccess({"pactl", "list", "short", "sinks"}, session_->environment(), &output));
    std::string secondSink;
    std::istringstream sinks(output);
    for (std::string row; std::getline(sinks, row);) {
        if (row.find("\torv-second-sink\t") != std::string::npos) {
            secondSink = row.substr(0, row.find('\t'));
        }
    }
    ASSERT_FALSE(secondSink.empty()) << output;
    ASSERT_TRUE(
        runsToSuccess({"pactl", "list", "short", "sink-inputs"}, session_->environment(), &output));
    EXPECT_EQ(output.rfind(sinkInput + "\t" + secondSink + "\t", 0), 0u) << output;
}

// The application quits: "SOURCE_GONE", and a new "start" captures another application.
TEST_F(PulseAudioCapture, QuittingApplicationEndsTheCapture) {
    Player quitting, next;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-pa-quits", {"--freq", "440"}, &quitting));
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-pa-next", {"--freq", "1000"}, &next));
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, "orv-pa-quits"));
    ASSERT_TRUE(expectSourceGoneWhenQuitting(*listen, quitting));
    ASSERT_NO_FATAL_FAILURE(expectANewStartCaptures(*listen, "orv-pa-next", 1000));
}

// The server dies: one "streamStopped" with "STREAM_FAILED"; the process stays up and
// answers "probe" with "denied". How long the event took after the daemon's end is told.
TEST_F(PulseAudioCapture, ServerDeathStopsTheStreamOnce) {
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(expectProbe(*listen, "granted"));
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-pa-death", {"--freq", "440"}, &player));
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, "orv-pa-death"));
    ASSERT_TRUE(listen->waitForSamples(kRate / 2, kAudioBound));

    const auto stopping = Clock::now();
    ASSERT_TRUE(session_->stopAudio()) << session_->lastError();
    const auto died = Clock::now();
    auto stopped = expectStreamFailed(*listen);
    ASSERT_TRUE(stopped);
    const auto arrived = listen->arrivedAt(*stopped);
    std::cout << "[ server   ] streamStopped "
              << std::chrono::duration_cast<std::chrono::milliseconds>(arrived - stopping).count()
              << " ms after SIGTERM to the daemon, which took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(died - stopping).count()
              << " ms to end\n";
    EXPECT_TRUE(listen->waitForStderr("stream stopped with error: STREAM_FAILED", 5s));
    ASSERT_NO_FATAL_FAILURE(expectStaysUpDenied(*listen));
}

// The same server, also listening on TCP and answering there: orv-listen, told of it only
// as a TCP address, never connects ("probe" says "denied"), since the owner of a stream
// that came over TCP cannot be checked.
TEST_F(PulseAudioCapture, AServerReachedOverTcpIsNotUsed) {
    // A free port, as the kernel picks one.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    close(probe);
    std::string output;
    ASSERT_TRUE(runsToSuccess({"pactl", "load-module", "module-native-protocol-tcp",
                               "listen=127.0.0.1", "port=" + port, "auth-anonymous=1"},
                              session_->environment(), &output))
        << output;

    std::vector<std::string> environment;
    for (const auto& entry : session_->environment()) {
        if (entry.rfind("PULSE_SERVER=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    environment.push_back("PULSE_SERVER=tcp:127.0.0.1:" + port);
    environment.push_back("XDG_RUNTIME_DIR=" + session_->directory() + "/no-runtime");
    ASSERT_TRUE(runsToSuccess({"pactl", "info"}, environment, &output))
        << "the server does not answer over TCP: " << output;

    ListenHostEnd atEnd;
    atEnd.showStderr = [] { return ::testing::Test::HasFailure(); };
    auto listen = ListenHost::start(ORV_LISTEN_BINARY, environment, std::move(atEnd));
    ASSERT_TRUE(listen);
    EXPECT_TRUE(listen->waitForStderr("no audio server answers", 10s));
    auto reply = listen->command({{"cmd", "probe"}}, kReplyBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("permission", ""), "denied");
}

}  // namespace
}  // namespace orv::testing
