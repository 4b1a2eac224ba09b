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
#include "tests/listen/capture_checks.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"
#include "tests/listen/pipewire/tone_checks.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The command name of a process, empty when it is gone.
std::string comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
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

    void startListen(std::unique_ptr<ListenHost>* out) {
        orv::testing::startListen(*session_, out);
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
        std::vector<Tone> others;
        for (const auto& other : cases) {
            if (other.tone != c.tone) {
                others.push_back({other.bundleId, other.tone});
            }
        }
        // A quarter of a second to settle, then three seconds to measure, window by window.
        ASSERT_NO_FATAL_FAILURE(expectToneAloneFrom(*listen, kRate / 4, c.tone, others));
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
    const std::string claim = processClaim(target.process->pid, "orv-tone-target");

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
    ASSERT_NO_FATAL_FAILURE(
        expectToneAloneFrom(*listen, kRate / 4, 440,
                            {{"the PulseAudio impostor", 1000}, {"the native impostor", 1500}}));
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
        {"PULSE_PROP=" + processClaim(target.process->pid, "orv-pulse-target")});
    ASSERT_TRUE(rider.process) << error;
    // The rider's stream is in the graph already: a quarter of a second to settle.
    ASSERT_TRUE(waitForPlaybackStream(*session_, riderWav, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(expectToneAloneFrom(*listen, listen->pcm().size() + kRate / 4, 700,
                                                {{"orv-pulse-rider", 1000}}));
}

// Tone on and off: the gate's events sit where the schedule puts them, and "stop"
// writes the last short frame and the pending "speechEnd" before its reply.
TEST_F(PipeWireCapture, SpeechEventsFollowTheScheduleAndStopFlushes) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player player;
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startCapturing(
        "orv-tone-schedule", {"--schedule", "0:3000,1:1000,0:1000,1:0"}, &player, &listen));
    ASSERT_NO_FATAL_FAILURE(expectSpeechEventsFollowTheSchedule(*listen));
    // This back end's test is also the one of the frames at "stop": a short frame pending
    // there is written before the closing speechEnd, and none before it is short.
    ASSERT_NO_FATAL_FAILURE(expectStopFlushes(*listen, {.shortLastFrame = true}));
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
        ASSERT_NO_FATAL_FAILURE(expectAStreamOpenedLaterJoins(*listen, player));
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
    auto gone = expectSourceGoneWhenQuitting(*listen, quitting);
    ASSERT_TRUE(gone);
    // Within one liveness poll and a second of the player's end.
    EXPECT_LE(listen->arrivedAt(gone->record) - gone->playerEnded,
              std::chrono::seconds(kLivenessPollSeconds + 1));
    EXPECT_TRUE(listen->waitForStderr("is gone", 1s));
    ASSERT_NO_FATAL_FAILURE(expectANewStartCaptures(*listen, "orv-tone-next", 1000));
}

// The daemon dies: one "streamStopped" with "STREAM_FAILED"; the process stays up and
// answers "probe" with "denied".
TEST_F(PipeWireCapture, DaemonDeathStopsTheStreamOnce) {
    ASSERT_NO_FATAL_FAILURE(startAudioSession());
    Player player;
    ASSERT_NO_FATAL_FAILURE(startPlayer("orv-tone-death", {"--freq", "440"}, &player));
    std::unique_ptr<ListenHost> listen;
    ASSERT_NO_FATAL_FAILURE(startListen(&listen));
    ASSERT_NO_FATAL_FAILURE(expectProbe(*listen, "granted"));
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
    auto stopped = expectStreamFailed(*listen);
    ASSERT_TRUE(stopped);
    const Clock::time_point arrived = listen->arrivedAt(*stopped);
    EXPECT_LE(arrived - died, 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(arrived - died).count()
        << " ms after the daemon ended";
    EXPECT_TRUE(listen->waitForStderr("stream stopped with error: STREAM_FAILED", 1s));
    ASSERT_NO_FATAL_FAILURE(expectStaysUpDenied(*listen));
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
