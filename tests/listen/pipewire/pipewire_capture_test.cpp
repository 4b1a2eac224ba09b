// orv-listen with the PipeWire back end against real daemons in a private session,
// driven over its pipes as the host drives it. The players are copies of our tone
// player (native PipeWire streams) and of paplay (PulseAudio protocol through
// pipewire-pulse) under names of their own, so that each is an application of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "common/desktop/x11/x11_desktop_source.h"
#include "common/process_table.h"
#include "tests/harness/desktop_session.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"
#include "tests/listen/pipewire/tone_checks.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kRate = 16000;
// "start" may block for 20 s + 15 s in the worst case; replies are awaited that long.
constexpr auto kReplyBound = 40s;
constexpr auto kAudioBound = 20s;
constexpr std::int64_t kLivenessPollSeconds = 5;

// The command name of a process, empty when it is gone.
std::string comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The tone's level in every quarter second, for failure messages.
std::string levelProfile(const std::vector<std::int16_t>& pcm, double tone) {
    std::string text = std::to_string(static_cast<int>(tone)) + " Hz by 250 ms:";
    for (std::size_t at = 0; at + kRate / 4 <= pcm.size(); at += kRate / 4) {
        text += " " + std::to_string(static_cast<int>(toneLevelDb(pcm, at, at + kRate / 4, tone)));
    }
    return text;
}

class PipeWireCapture : public ::testing::Test {
  protected:
    void startSession(SessionOptions options) {
        std::string error;
        session_ = DesktopSession::start(options, &error);
        ASSERT_TRUE(session_) << error;
        apps_ = session_->directory() + "/apps";
    }

    std::string tonePlayerCopy(const std::string& name) {
        return copyExecutable(ORV_TONE_PLAYER, apps_, name);
    }

    void startPlayer(const std::string& name, const std::vector<std::string>& args, Player* out) {
        std::string error;
        *out = startTonePlayer(*session_, tonePlayerCopy(name), args, &error);
        ASSERT_TRUE(out->process) << error;
    }

    // At its end the host fails the test on a fault in the stream it read, and shows
    // orv-listen's standard error when the test has failed.
    void startListen(std::unique_ptr<ListenHost>* out) {
        ListenHostEnd atEnd;
        atEnd.checkStream = [](const std::optional<inspect::StreamError>& fault) {
            EXPECT_FALSE(fault) << "the standard output of orv-listen is malformed at offset "
                                << fault->offset << ": " << fault->message;
        };
        atEnd.showStderr = [] { return ::testing::Test::HasFailure(); };
        *out = ListenHost::start(ORV_LISTEN_BINARY, session_->environment(), std::move(atEnd));
        ASSERT_TRUE(*out) << "cannot start orv-listen";
    }

    // Sends "start" for `bundleId` and expects {"ok":true}.
    void startCapture(ListenHost& listen, const std::string& bundleId,
                      std::optional<std::string> hint = std::nullopt) {
        json command{{"cmd", "start"}, {"bundleId", bundleId}};
        if (hint) {
            command["windowTitleHint"] = *hint;
        }
        auto reply = listen.command(command, kReplyBound);
        ASSERT_TRUE(reply) << "no reply to start";
        ASSERT_EQ(reply->value("ok", false), true) << reply->dump();
    }

    // A session with audio and no X server.
    void startAudioSession() {
        SessionOptions options;
        options.x11 = false;
        options.audio = true;
        startSession(options);
    }

    // A player copy named `name`, and an orv-listen capturing it.
    void startCapturing(const std::string& name, const std::vector<std::string>& args,
                        Player* player, std::unique_ptr<ListenHost>* listen) {
        ASSERT_NO_FATAL_FAILURE(startPlayer(name, args, player));
        ASSERT_NO_FATAL_FAILURE(startListen(listen));
        ASSERT_NO_FATAL_FAILURE(startCapture(**listen, name));
    }

    std::unique_ptr<DesktopSession> session_;
    std::string apps_;
};

// Each application's capture holds its own tone and hardly anything of the others':
// two native players and one PulseAudio-protocol player at once.
TEST_F(PipeWireCapture, EachApplicationIsCapturedAlone) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());

    Player low, high, pulse;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-low", {"--freq", "440"}, &low));
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-high", {"--freq", "1000"}, &high));
    const std::string wav = session_->directory() + "/700.wav";
    ASSERT_TRUE(writeToneWav(wav, 700, 120, 44100));
    std::string error;
    pulse = startPulsePlayer(*session_, copyExecutable("/usr/bin/paplay", apps_, "orv-pulse-mid"),
                             wav, &error);
    ASSERT_TRUE(pulse.process) << error;

    struct Case {
        const char* bundleId;
        double tone;
    };
    const Case cases[] = {{"orv-tone-low", 440}, {"orv-tone-high", 1000}, {"orv-pulse-mid", 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleId);
        std::unique_ptr<ListenHost> listen;
        ASSERT_NO_FATAL_FAILURE(startListen(&listen));
        ASSERT_NO_FATAL_FAILURE(startCapture(*listen, c.bundleId));
        // A quarter of a second to settle, then three seconds to measure, window by window.
        const std::size_t begin = kRate / 4, end = begin + 3 * kRate;
        ASSERT_TRUE(listen->waitForSamples(end, kAudioBound)) << "no audio captured";
        std::vector<Tone> others;
        for (const auto& other : cases) {
            if (other.tone != c.tone) {
                others.push_back({other.bundleId, other.tone});
            }
        }
        expectToneAlone(listen->pcm(), begin, end, c.tone, others);
        auto fault = listen->fault();
        EXPECT_FALSE(fault) << "at offset " << fault->offset << ": " << fault->message;
    }
}

// Players that claim to be the target are not captured: a PulseAudio-protocol player
// that sets the target's pid and binary in its properties (the target holds no connection
// to the PulseAudio server), and a native player whose executable is named "pipewire",
// as the PulseAudio bridge's is, claiming the same.
TEST_F(PipeWireCapture, PlayersClaimingTheTargetsPidAreNotCaptured) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player target, pulseImpostor, nativeImpostor;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-target", {"--freq", "440"}, &target));
    const std::string claim = "application.process.id=" + std::to_string(target.process->pid) +
                              " application.process.binary=orv-tone-target";

    const std::string wav = session_->directory() + "/impostor-1000.wav";
    ASSERT_TRUE(writeToneWav(wav, 1000, 120, 44100));
    std::string error;
    pulseImpostor =
        startPulsePlayer(*session_, copyExecutable("/usr/bin/paplay", apps_, "orv-pulse-impostor"),
                         wav, &error, {"PULSE_PROP=" + claim});
    ASSERT_TRUE(pulseImpostor.process) << error;
    ASSERT_TRUE(waitForPlaybackStream(*session_, wav, &error)) << error;
    nativeImpostor =
        startTonePlayer(*session_, copyExecutable(ORV_TONE_PLAYER, apps_ + "/impostor", "pipewire"),
                        {"--freq", "1500"}, &error, {"PIPEWIRE_PROPS={ " + claim + " }"});
    ASSERT_TRUE(nativeImpostor.process) << error;

    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, "orv-tone-target"));
    const std::size_t begin = kRate / 4, end = begin + 3 * kRate;
    ASSERT_TRUE(listen->waitForSamples(end, kAudioBound)) << "no audio captured";
    expectToneAlone(listen->pcm(), begin, end, 440,
                    {{"the PulseAudio impostor", 1000}, {"the native impostor", 1500}});
}

// A second PulseAudio-protocol player that claims a PulseAudio-protocol target (its pid
// and binary) while the target's stream is captured: the target holds one connection to
// the server, two clients claim it, so the newcomer is not captured; the target's stream
// goes on being captured.
TEST_F(PipeWireCapture, ASecondClaimOnAPulseTargetIsNotCaptured) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    const std::string targetWav = session_->directory() + "/target-700.wav";
    const std::string riderWav = session_->directory() + "/rider-1000.wav";
    ASSERT_TRUE(writeToneWav(targetWav, 700, 120, 44100));
    ASSERT_TRUE(writeToneWav(riderWav, 1000, 120, 44100));
    std::string error;
    Player target = startPulsePlayer(
        *session_, copyExecutable("/usr/bin/paplay", apps_, "orv-pulse-target"), targetWav, &error);
    ASSERT_TRUE(target.process) << error;
    ASSERT_TRUE(waitForPlaybackStream(*session_, targetWav, &error)) << error;

    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, "orv-pulse-target"));
    ASSERT_TRUE(listen->waitForSamples(kRate / 4, kAudioBound)) << "no audio captured";

    Player rider = startPulsePlayer(
        *session_, copyExecutable("/usr/bin/paplay", apps_, "orv-pulse-rider"), riderWav, &error,
        {"PULSE_PROP=application.process.id=" + std::to_string(target.process->pid) +
         " application.process.binary=orv-pulse-target"});
    ASSERT_TRUE(rider.process) << error;
    ASSERT_TRUE(waitForPlaybackStream(*session_, riderWav, &error)) << error;
    const std::size_t begin = listen->pcm().size() + kRate / 4, end = begin + 3 * kRate;
    ASSERT_TRUE(listen->waitForSamples(end, kAudioBound)) << "no audio captured";
    expectToneAlone(listen->pcm(), begin, end, 700, {{"orv-pulse-rider", 1000}});
}

// Tone on and off: the gate's events sit where the schedule puts them, and "stop"
// writes the last short frame and the pending "speechEnd" before its reply.
TEST_F(PipeWireCapture, SpeechEventsFollowTheScheduleAndStopFlushes) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing(
        "orv-tone-schedule", {"--schedule", "0:3000,1:1000,0:1000,1:0"}, &player, &listen));

    auto first = listen->waitForJson(isEvent("speechStart"), kAudioBound);
    ASSERT_TRUE(first);
    auto end = listen->waitForJson(isEvent("speechEnd"), kAudioBound, first->first + 1);
    ASSERT_TRUE(end);
    auto second = listen->waitForJson(isEvent("speechStart"), kAudioBound, end->first + 1);
    ASSERT_TRUE(second);
    const auto a = first->second["atMs"].get<std::int64_t>();
    const auto b = end->second["atMs"].get<std::int64_t>();
    const auto c = second->second["atMs"].get<std::int64_t>();
    EXPECT_GT(a, 0) << "the capture began after the first onset; no quiet before it";
    EXPECT_NEAR(b - a, 1000, 60);
    EXPECT_NEAR(c - a, 2000, 60);

    ASSERT_TRUE(listen->waitForSamples(listen->pcm().size() + kRate / 3, kAudioBound));
    auto reply = listen->command({{"cmd", "stop"}}, kReplyBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("ok", false), true);
    int status = -1;
    ASSERT_TRUE(listen->waitExit(10s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto records = listen->records();
    // The reply to "stop" is the last record.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, inspect::Record::Kind::json);
    EXPECT_EQ(records.back().object.value("ok", false), true);
    ASSERT_GE(records.size(), 3u);
    const inspect::Record& closing = records[records.size() - 2];
    ASSERT_EQ(closing.kind, inspect::Record::Kind::json) << "no speechEnd before the stop reply";
    ASSERT_EQ(closing.object.value("evt", ""), "speechEnd");
    // Every frame but the last is whole; the bytes written are two per converted sample,
    // and the closing speechEnd sits at the end of all converted audio.
    std::size_t pcmFrames = 0, lastFrame = 0;
    for (const auto& r : records) {
        if (r.kind == inspect::Record::Kind::frame) {
            if (pcmFrames > 0) {
                EXPECT_EQ(lastFrame, 4000u) << "a short frame before the last one";
            }
            ++pcmFrames;
            lastFrame = r.payload.size() / 2;
        }
    }
    const std::size_t samples = listen->pcm().size();
    EXPECT_GT(lastFrame, 0u);
    EXPECT_EQ(closing.object["atMs"].get<std::int64_t>(),
              static_cast<std::int64_t>(samples * 1000 / kRate));
}

// End of input stops like "stop", without a reply.
TEST_F(PipeWireCapture, EndOfInputFlushesTheLastFrameAndSpeechEnd) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing("orv-tone-eof", {"--freq", "440"}, &player, &listen));
    ASSERT_TRUE(listen->waitForJson(isEvent("speechStart"), kAudioBound));
    ASSERT_TRUE(listen->waitForSamples(kRate / 2, kAudioBound));
    const std::size_t before = listen->records().size();
    listen->closeInput();
    ASSERT_TRUE(listen->waitForEnd(15s));
    int status = -1;
    ASSERT_TRUE(listen->waitExit(10s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto records = listen->records();
    ASSERT_GT(records.size(), before);
    const inspect::Record& last = records.back();
    ASSERT_EQ(last.kind, inspect::Record::Kind::json);
    EXPECT_EQ(last.object.value("evt", ""), "speechEnd");
    EXPECT_FALSE(last.object.contains("id"));
    EXPECT_EQ(last.object["atMs"].get<std::int64_t>(),
              static_cast<std::int64_t>(listen->pcm().size() * 1000 / kRate));
    for (std::size_t i = before; i < records.size(); ++i) {
        EXPECT_FALSE(records[i].kind == inspect::Record::Kind::json &&
                     records[i].object.contains("ok"))
            << "a reply at the end";
    }
}

// A stream that the application opens once the capture runs is captured within about a
// second of audio, whether the application's own process opens it or a child of it.
TEST_F(PipeWireCapture, StreamsOpenedLaterJoinTheCapture) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case cases[] = {{"orv-tone-later", {}}, {"orv-tone-child", {"--second-child"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--freq", "440", "--second-freq", "1000"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Player player;
        ASSERT_NO_FATAL_FAILURE(startPlayer(c.name, args, &player));
        std::unique_ptr<ListenHost> listen;
        ASSERT_NO_FATAL_FAILURE(startListen(&listen));
        ASSERT_NO_FATAL_FAILURE(startCapture(*listen, c.name));
        ASSERT_TRUE(listen->waitForSamples(kRate / 2, kAudioBound));

        const std::size_t atSignal = listen->pcm().size();
        ASSERT_EQ(kill(player.process->pid, SIGUSR1), 0);
        auto said = readLine(player.process->stdoutFd, kAudioBound);
        ASSERT_TRUE(said && said->rfind("second ", 0) == 0);
        ASSERT_TRUE(listen->waitForSamples(atSignal + 2 * kRate, kAudioBound));
        auto pcm = listen->pcm();
        auto before = windowLevelsDb(pcm, 0, atSignal, 1000);
        EXPECT_LT(*std::min_element(before.begin(), before.end()), kAbsentDb)
            << "1000 Hz before it was played; " << levelProfile(pcm, 1000);
        // The first 50 ms window holding the new tone. The samples counted at the signal
        // lag the audio by what was still in flight, so the bound allows one more frame.
        std::optional<std::size_t> joined;
        for (std::size_t at = atSignal; at + 800 <= pcm.size(); at += 800) {
            if (toneLevelDb(pcm, at, at + 800, 1000) > -20) {
                joined = at;
                break;
            }
        }
        ASSERT_TRUE(joined) << "the later stream never reached the capture";
        EXPECT_LE(*joined - atSignal, static_cast<std::size_t>(kRate + kRate / 4))
            << "the later stream joined after " << (*joined - atSignal) * 1000 / kRate << " ms";
        // The first stream goes on meanwhile.
        EXPECT_GT(best(windowLevelsDb(pcm, pcm.size() - kRate, pcm.size(), 440)), kPresentDb)
            << levelProfile(pcm, 440);
    }
}

// The application closes its streams and opens another later: that is no end of the
// capture, and the new stream is captured.
TEST_F(PipeWireCapture, ClosedStreamsAreNoEndOfTheCapture) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing(
        "orv-tone-pauses", {"--freq", "440", "--second-freq", "1000"}, &player, &listen));
    ASSERT_TRUE(listen->waitForSamples(kRate / 2, kAudioBound));

    ASSERT_EQ(kill(player.process->pid, SIGUSR2), 0);
    auto said = readLine(player.process->stdoutFd, kAudioBound);
    ASSERT_TRUE(said && *said == "closed");
    // At least two seconds without streams: nothing ends.
    EXPECT_FALSE(listen->waitForJson(isEvent("streamStopped"), 2s));

    const std::size_t atReopen = listen->pcm().size();
    ASSERT_EQ(kill(player.process->pid, SIGUSR1), 0);
    said = readLine(player.process->stdoutFd, kAudioBound);
    ASSERT_TRUE(said && said->rfind("second ", 0) == 0);
    ASSERT_TRUE(listen->waitForSamples(atReopen + kRate, kAudioBound));
    auto pcm = listen->pcm();
    EXPECT_GT(best(windowLevelsDb(pcm, atReopen, pcm.size(), 1000)), kPresentDb)
        << levelProfile(pcm, 1000);
    EXPECT_FALSE(listen->waitForJson(isEvent("streamStopped"), 0ms));
    EXPECT_TRUE(listen->running());
}

// Window hint, display, and the session display without an X server: the log line of
// the start says which, and the audio is captured in every case.
TEST_F(PipeWireCapture, WindowDisplayAndSessionDisplayTargets) {
    struct Case {
        const char* label;
        bool x11;
        bool windowManager;
        std::optional<std::string> hint;
        std::string expectedPrefix;
        std::string expectedSuffix;
    };
    const std::string name = "orv-tone-meeting";
    const std::string owned = "; 1 window(s) owned by " + name;
    const Case cases[] = {
        {"window, no window manager", true, false, "meeting", "capturing window 'Meeting chat'",
         owned},
        {"window, window manager", true, true, "meeting", "capturing window 'Meeting chat'", owned},
        {"display", true, false, std::nullopt, "capturing display ", " including " + name + owned},
        {"no X server", false, false, "meeting", "capturing display 1 including " + name,
         "; 0 window(s) owned by " + name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SessionOptions options;
        options.x11 = c.x11;
        options.windowManager = c.windowManager;
        options.audio = true;
        ASSERT_NO_FATAL_FAILURE(startSession(options));
        std::vector<std::string> args{"--freq", "440"};
        if (c.x11) {
            args.insert(args.end(), {"--window-title", "Meeting chat"});
        }
        Player player;
        ASSERT_NO_FATAL_FAILURE(startPlayer(name, args, &player));
        if (c.x11) {
            // The window exists before the tone plays.
            ASSERT_TRUE(
                std::any_of(player.lines.begin(), player.lines.end(),
                            [](const std::string& l) { return l.rfind("window ", 0) == 0; }));
            // A window manager lists the window only once it has managed it.
            session_->exportToThisProcess();
            bool listed = false;
            std::string seen;
            const auto deadline = Clock::now() + kAudioBound;
            while (!listed && Clock::now() < deadline) {
                seen.clear();
                if (auto desktop = desktop::x11::makeX11DesktopSource()->read()) {
                    for (const auto& window : desktop->windows) {
                        listed = listed || window.title == "Meeting chat";
                        seen += " '" + window.title.value_or("(untitled)") + "'";
                    }
                }
                if (!listed) {
                    std::this_thread::sleep_for(10ms);
                }
            }
            ASSERT_TRUE(listed) << "the window never showed in the window list; seen:" << seen;
        }
        std::unique_ptr<ListenHost> listen;
        ASSERT_NO_FATAL_FAILURE(startListen(&listen));
        ASSERT_NO_FATAL_FAILURE(startCapture(*listen, name, c.hint));
        auto line = listen->waitForStderr("capturing ", 10s);
        ASSERT_TRUE(line);
        const std::string text = line->substr(line->find("capturing "));
        EXPECT_EQ(text.rfind(c.expectedPrefix, 0), 0u) << text;
        EXPECT_TRUE(text.size() >= c.expectedSuffix.size() &&
                    text.compare(text.size() - c.expectedSuffix.size(), c.expectedSuffix.size(),
                                 c.expectedSuffix) == 0)
            << text;
        ASSERT_TRUE(listen->waitForSamples(2 * kRate, kAudioBound));
        EXPECT_GT(best(windowLevelsDb(listen->pcm(), kRate / 2, 2 * kRate, 440)), kPresentDb);
        listen.reset();
        player.process.reset();
        session_.reset();
    }
}

// orv-listen and orv-actuate name a monitor alike: the display orv-listen captures (the
// one holding the application's window) is the entry of orv-actuate's "topology" that
// holds the window too, with the same id, on one monitor and on two, including a
// monitor made without an output (named by its name atom).
// On a GNOME (Mutter) Wayland session both programs read the monitors from Mutter: the
// window list is empty there, so orv-listen captures the main display, and names it by
// the id orv-actuate's topology gives it.
TEST_F(PipeWireCapture, OnGnomeTheCapturedDisplayHasOrvActuatesMainId) {
    SessionOptions options;
    options.x11 = false;
    options.mutterMonitors = {"1280x800", "1024x768"};
    ASSERT_NO_FATAL_FAILURE(startSession(options));
    const std::string name = "orv-tone-gnome";
    Player player;
    ASSERT_NO_FATAL_FAILURE(startPlayer(name, {"--freq", "440"}, &player));

    auto actuate = spawn({ORV_ACTUATE_BINARY}, session_->environment());
    ASSERT_TRUE(actuate);
    ASSERT_TRUE(readLine(actuate->stdoutFd, 10s));  // the ready line
    const std::string command = "{\"cmd\":\"topology\",\"id\":1}\n";
    ASSERT_EQ(::write(actuate->stdinFd, command.data(), command.size()),
              static_cast<ssize_t>(command.size()));
    auto replyLine = readLine(actuate->stdoutFd, 10s);
    ASSERT_TRUE(replyLine);
    const json topology = json::parse(*replyLine);
    ASSERT_EQ(topology.value("count", 0), 2) << *replyLine;
    std::optional<std::uint32_t> mainId;
    for (const auto& display : topology.at("displays")) {
        if (display.at("main") == true) {
            mainId = display.at("id").get<std::uint32_t>();
        }
    }
    ASSERT_TRUE(mainId) << *replyLine;

    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, name));
    auto line = listen->waitForStderr("capturing ", 10s);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("capturing display " + std::to_string(*mainId) + " including "),
              std::string::npos)
        << *line << "; topology " << *replyLine;
}

TEST_F(PipeWireCapture, DisplayIdsAgreeWithOrvActuatesTopology) {
    struct Case {
        const char* label;
        int monitors;
        // xrandr runs that rearrange the monitors before anything reads them.
        std::vector<std::vector<std::string>> rearrange;
    };
    const Case cases[] = {
        {"one monitor", 1, {}},
        {"two monitors, the window on the one with an output", 2, {}},
        {"two monitors, the window on the one without an output",
         2,
         {{"--delmonitor", "orv-0"},
          {"--delmonitor", "orv-1"},
          {"--setmonitor", "*orv-0", "640/169x800/211+640+0", "screen"},
          {"--setmonitor", "orv-1", "640/169x800/211+0+0", "none"}}},
    };
    const std::string name = "orv-tone-agree";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SessionOptions options;
        options.audio = true;
        options.monitors = c.monitors;
        ASSERT_NO_FATAL_FAILURE(startSession(options));
        for (const auto& args : c.rearrange) {
            ASSERT_TRUE(session_->xrandr(args)) << session_->lastError();
        }
        Player player;
        ASSERT_NO_FATAL_FAILURE(
            startPlayer(name, {"--freq", "440", "--window-title", "Agreement"}, &player));

        // The window's centre in global coordinates, as the desktop reader sees it.
        session_->exportToThisProcess();
        std::optional<desktop::Point> centre;
        const auto deadline = Clock::now() + kAudioBound;
        while (!centre && Clock::now() < deadline) {
            if (auto desktop = desktop::x11::makeX11DesktopSource()->read()) {
                for (const auto& window : desktop->windows) {
                    if (window.title == "Agreement") {
                        centre = desktop::Point{window.frame.x + window.frame.width / 2,
                                                window.frame.y + window.frame.height / 2};
                    }
                }
            }
            if (!centre) {
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_TRUE(centre) << "the window never showed in the window list";

        // orv-actuate's topology, and the entry that holds the window's centre.
        auto actuate = spawn({ORV_ACTUATE_BINARY}, session_->environment());
        ASSERT_TRUE(actuate);
        ASSERT_TRUE(readLine(actuate->stdoutFd, 10s));  // the ready line
        const std::string command = "{\"cmd\":\"topology\",\"id\":1}\n";
        ASSERT_EQ(::write(actuate->stdinFd, command.data(), command.size()),
                  static_cast<ssize_t>(command.size()));
        auto replyLine = readLine(actuate->stdoutFd, 10s);
        ASSERT_TRUE(replyLine);
        const json topology = json::parse(*replyLine);
        ASSERT_EQ(topology.value("ok", false), true) << *replyLine;
        ASSERT_EQ(topology.at("displays").size(), static_cast<std::size_t>(c.monitors))
            << *replyLine;
        std::optional<std::uint32_t> holding;
        std::vector<std::uint32_t> ids;
        for (const auto& display : topology.at("displays")) {
            const double x = display.at("x"), y = display.at("y");
            const double w = display.at("w"), h = display.at("h");
            ids.push_back(display.at("id").get<std::uint32_t>());
            if (centre->x >= x && centre->x < x + w && centre->y >= y && centre->y < y + h) {
                holding = ids.back();
            }
        }
        ASSERT_TRUE(holding) << "no display of " << *replyLine << " holds the window";
        if (c.monitors == 2) {
            EXPECT_NE(ids[0], ids[1]) << *replyLine;
        }

        // orv-listen captures that display, by the same id.
        std::unique_ptr<ListenHost> listen;
        ASSERT_NO_FATAL_FAILURE(startListen(&listen));
        ASSERT_NO_FATAL_FAILURE(startCapture(*listen, name));
        auto line = listen->waitForStderr("capturing ", 10s);
        ASSERT_TRUE(line);
        const std::string expected =
            "capturing display " + std::to_string(*holding) + " including ";
        EXPECT_NE(line->find(expected), std::string::npos) << *line << "; topology " << *replyLine;

        listen.reset();
        actuate.reset();
        player.process.reset();
        session_.reset();
    }
}

// The application quits: "SOURCE_GONE" by the next liveness check, and a new capture
// of another application works in the same process.
TEST_F(PipeWireCapture, QuittingApplicationEndsTheCaptureAndANewStartWorks) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player quitting, next;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-quits", {"--freq", "440"}, &quitting));
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-next", {"--freq", "1000"}, &next));
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, "orv-tone-quits"));
    ASSERT_TRUE(listen->waitForSamples(kRate / 2, kAudioBound));

    quitting.process->kill(SIGTERM);
    ASSERT_TRUE(quitting.process->waitExit(10s, nullptr));
    const auto gone = Clock::now();
    auto stopped = listen->waitForJson(isEvent("streamStopped"),
                                       std::chrono::seconds(kLivenessPollSeconds + 5));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->second.value("error", ""), "SOURCE_GONE");
    EXPECT_LE(listen->arrivedAt(stopped->first) - gone,
              std::chrono::seconds(kLivenessPollSeconds + 1));
    EXPECT_TRUE(listen->waitForStderr("is gone", 1s));

    const std::size_t samplesBefore = listen->pcm().size();
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, "orv-tone-next"));
    ASSERT_TRUE(listen->waitForSamples(samplesBefore + 2 * kRate, kAudioBound));
    auto pcm = listen->pcm();
    EXPECT_GT(best(windowLevelsDb(pcm, pcm.size() - kRate, pcm.size(), 1000)), kPresentDb)
        << levelProfile(pcm, 1000);
}

// The daemon dies: one "streamStopped" with "STREAM_FAILED"; the process stays up and
// answers "probe" with "denied".
TEST_F(PipeWireCapture, DaemonDeathStopsTheStreamOnce) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player player;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-death", {"--freq", "440"}, &player));
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    auto probe = listen->command({{"cmd", "probe"}}, kReplyBound);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->value("permission", ""), "granted");
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, "orv-tone-death"));
    ASSERT_TRUE(listen->waitForSamples(kRate / 2, kAudioBound));

    // The daemon's end, seen from here: its process stops being a live process. A watcher
    // notes when, while stopAudio ends pipewire first and then the other daemons.
    pid_t daemon = -1;
    for (pid_t pid : session_->processes()) {
        if (applicationIdOf(pid) == "pipewire" && !(comm(pid) == "pipewire-pulse")) {
            daemon = pid;
        }
    }
    ASSERT_GT(daemon, 0) << "no pipewire daemon in the session";
    std::atomic<bool> watching{true};
    std::atomic<Clock::rep> diedAt{0};
    std::thread watcher([&] {
        while (watching && isAliveProcess(daemon)) {
            std::this_thread::sleep_for(1ms);
        }
        diedAt = Clock::now().time_since_epoch().count();
    });
    const bool audioStopped = session_->stopAudio();
    watching = false;
    watcher.join();
    ASSERT_TRUE(audioStopped) << session_->lastError();
    const Clock::time_point died{Clock::duration(diedAt.load())};
    auto stopped = listen->waitForJson(isEvent("streamStopped"), 10s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->second.value("error", ""), "STREAM_FAILED");
    const Clock::time_point arrived = listen->arrivedAt(stopped->first);
    EXPECT_LE(arrived - died, 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(arrived - died).count()
        << " ms after the daemon ended";
    EXPECT_TRUE(listen->waitForStderr("stream stopped with error: STREAM_FAILED", 1s));

    auto probeAfter = listen->command({{"cmd", "probe"}}, kReplyBound);
    ASSERT_TRUE(probeAfter) << "orv-listen did not answer after the daemon died";
    EXPECT_EQ(probeAfter->value("permission", ""), "denied");
    EXPECT_EQ(listen->countEvents("streamStopped"), 1);
    EXPECT_TRUE(listen->running());
}

// Without a running application of that identifier; and without audio daemons at all.
TEST_F(PipeWireCapture, StartFailuresAnswerWithTheirCodes) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    auto reply =
        listen->command({{"cmd", "start"}, {"bundleId", "orv-nobody-runs-this"}}, kReplyBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("ok", true), false);
    EXPECT_EQ(reply->value("error", ""), "APP_NOT_RUNNING");
    EXPECT_EQ(reply->value("detail", ""), "orv-nobody-runs-this");

    // This test program is itself a running application; with the audio daemons gone
    // the capture cannot start and consent counts as missing.
    ASSERT_TRUE(session_->stopAudio()) << session_->lastError();
    auto self = applicationIdOf(getpid());
    ASSERT_TRUE(self);
    auto denied = listen->command({{"cmd", "start"}, {"bundleId", *self}}, kReplyBound);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->value("error", ""), "PERMISSION_DENIED") << denied->dump();
    EXPECT_TRUE(denied->contains("detail"));
    EXPECT_TRUE(listen->waitForStderr("startCapture failed: PipeWire -", 1s));
}

// On a KDE (KWin) Wayland session orv-listen's windows come from KWin: the title hint
// picks one of two native Wayland GTK windows of the application (KWin tells windows
// of the same title apart in their captions).
TEST_F(PipeWireCapture, OnKwinTheTitleHintPicksANativeWindow) {
    SessionOptions options;
    options.x11 = false;
    options.audio = true;
    options.kwin = KwinOptions{};
    ASSERT_NO_FATAL_FAILURE(startSession(options));
    auto env = session_->environment();
    env.insert(env.end(), {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland"});
    std::vector<std::unique_ptr<ChildProcess>> windows;
    for (int i = 0; i < 2; ++i) {
        windows.push_back(spawn({"/usr/bin/python3", ORV_INPUT_FIXTURE}, env));
        ASSERT_TRUE(windows.back());
        const auto ready = readLine(windows.back()->stdoutFd, 15s);
        ASSERT_TRUE(ready && ready->find("\"ready\"") != std::string::npos) << ready.value_or("");
    }
    const auto self = applicationIdOf(windows[0]->pid);
    ASSERT_TRUE(self);
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(startCapture(*listen, *self, "<2>"));
    auto line = listen->waitForStderr("capturing ", 10s);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("capturing window 'input fixture <2>'; 2 window(s) owned by " + *self),
              std::string::npos)
        << *line;
}

}  // namespace
}  // namespace orv::testing
