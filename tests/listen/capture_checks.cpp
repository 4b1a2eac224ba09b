#include "tests/listen/capture_checks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

namespace orv::testing {

using namespace std::chrono_literals;

std::string levelProfile(const std::vector<std::int16_t>& pcm, double tone) {
    std::string text = std::to_string(static_cast<int>(tone)) + " Hz by 250 ms:";
    for (std::size_t at = 0; at + kRate / 4 <= pcm.size(); at += kRate / 4) {
        text += " " + std::to_string(static_cast<int>(toneLevelDb(pcm, at, at + kRate / 4, tone)));
    }
    return text;
}

void startListen(const DesktopSession& session, std::unique_ptr<ListenHost>* out) {
    ListenHostEnd atEnd;
    atEnd.checkStream = [](const std::optional<inspect::StreamError>& fault) {
        EXPECT_FALSE(fault) << "the standard output of orv-listen is malformed at offset "
                            << fault->offset << ": " << fault->message;
    };
    atEnd.showStderr = [] { return ::testing::Test::HasFailure(); };
    *out = ListenHost::start(ORV_LISTEN_BINARY, session.environment(), std::move(atEnd));
    ASSERT_TRUE(*out) << "cannot start orv-listen";
}

void startCapture(ListenHost& listen, const std::string& bundleId,
                  const std::optional<std::string>& hint) {
    Json command{{"cmd", "start"}, {"bundleId", bundleId}};
    if (hint) {
        command["windowTitleHint"] = *hint;
    }
    auto reply = listen.command(command, kReplyBound);
    ASSERT_TRUE(reply) << "no reply to start";
    ASSERT_EQ(reply->value("ok", false), true) << reply->dump();
}

std::string processClaim(pid_t pid, const std::string& binary) {
    return "application.process.id=" + std::to_string(pid) +
           " application.process.binary=" + binary;
}

void expectToneAloneFrom(ListenHost& listen, std::size_t begin, double tone,
                         const std::vector<Tone>& others) {
    const std::size_t end = begin + 3 * kRate;
    ASSERT_TRUE(listen.waitForSamples(end, kAudioBound)) << "no audio captured";
    expectToneAlone(listen.pcm(), begin, end, tone, others);
}

void expectSpeechEventsFollowTheSchedule(ListenHost& listen) {
    auto first = listen.waitForJson(isEvent("speechStart"), kAudioBound);
    ASSERT_TRUE(first);
    auto end = listen.waitForJson(isEvent("speechEnd"), kAudioBound, first->first + 1);
    ASSERT_TRUE(end);
    auto second = listen.waitForJson(isEvent("speechStart"), kAudioBound, end->first + 1);
    ASSERT_TRUE(second);
    const auto a = first->second["atMs"].get<std::int64_t>();
    const auto b = end->second["atMs"].get<std::int64_t>();
    const auto c = second->second["atMs"].get<std::int64_t>();
    EXPECT_GT(a, 0) << "the capture began after the first onset; no quiet before it";
    EXPECT_NEAR(b - a, 1000, 60);
    EXPECT_NEAR(c - a, 2000, 60);
}

void expectStopFlushes(ListenHost& listen, const StopFlushChecks& checks) {
    if (checks.shortLastFrame) {
        ASSERT_TRUE(listen.waitForSamples(listen.pcm().size() + kRate / 3, kAudioBound));
    }
    auto reply = listen.command({{"cmd", "stop"}}, kReplyBound);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("ok", false), true);
    int status = -1;
    ASSERT_TRUE(listen.waitExit(10s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto records = listen.records();
    // The reply to "stop" is the last record.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, inspect::Record::Kind::json);
    EXPECT_EQ(records.back().object.value("ok", false), true);
    ASSERT_GE(records.size(), 3u);
    const inspect::Record& closing = records[records.size() - 2];
    ASSERT_EQ(closing.kind, inspect::Record::Kind::json) << "no speechEnd before the stop reply";
    ASSERT_EQ(closing.object.value("evt", ""), "speechEnd");
    if (checks.shortLastFrame) {
        // Every frame but the last is whole; the bytes written are two per converted
        // sample.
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
        EXPECT_GT(lastFrame, 0u);
    }
    // The closing speechEnd sits at the end of all converted audio.
    EXPECT_EQ(closing.object["atMs"].get<std::int64_t>(),
              static_cast<std::int64_t>(listen.pcm().size() * 1000 / kRate));
}

void expectAStreamOpenedLaterJoins(ListenHost& listen, Player& player) {
    ASSERT_TRUE(listen.waitForSamples(kRate / 2, kAudioBound));
    const std::size_t atSignal = listen.pcm().size();
    ASSERT_EQ(kill(player.process->pid, SIGUSR1), 0);
    auto said = readLine(player.process->stdoutFd, kAudioBound);
    ASSERT_TRUE(said && said->rfind("second ", 0) == 0);
    ASSERT_TRUE(listen.waitForSamples(atSignal + 2 * kRate, kAudioBound));
    auto pcm = listen.pcm();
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

std::optional<SourceGone> expectSourceGoneWhenQuitting(ListenHost& listen, Player& quitting) {
    if (!listen.waitForSamples(kRate / 2, kAudioBound)) {
        ADD_FAILURE() << "no audio captured before the application quit";
        return std::nullopt;
    }
    quitting.process->kill(SIGTERM);
    if (!quitting.process->waitExit(10s, nullptr)) {
        ADD_FAILURE() << "the application did not quit";
        return std::nullopt;
    }
    const auto ended = Clock::now();
    auto stopped = listen.waitForJson(isEvent("streamStopped"),
                                      std::chrono::seconds(kLivenessPollSeconds + 5));
    if (!stopped) {
        ADD_FAILURE() << "no streamStopped after the application quit";
        return std::nullopt;
    }
    EXPECT_EQ(stopped->second.value("error", ""), "SOURCE_GONE");
    EXPECT_EQ(listen.countEvents("streamStopped"), 1);
    return SourceGone{stopped->first, ended};
}

void expectANewStartCaptures(ListenHost& listen, const std::string& bundleId, double tone) {
    const std::size_t samplesBefore = listen.pcm().size();
    ASSERT_NO_FATAL_FAILURE(startCapture(listen, bundleId));
    ASSERT_TRUE(listen.waitForSamples(samplesBefore + 2 * kRate, kAudioBound));
    auto pcm = listen.pcm();
    EXPECT_GT(best(windowLevelsDb(pcm, pcm.size() - kRate, pcm.size(), tone)), kPresentDb)
        << levelProfile(pcm, tone);
}

void expectProbe(ListenHost& listen, const std::string& permission) {
    auto probe = listen.command({{"cmd", "probe"}}, kReplyBound);
    ASSERT_TRUE(probe) << "orv-listen did not answer probe";
    EXPECT_EQ(probe->value("permission", ""), permission);
}

std::optional<std::size_t> expectStreamFailed(ListenHost& listen) {
    auto stopped = listen.waitForJson(isEvent("streamStopped"), 10s);
    if (!stopped) {
        ADD_FAILURE() << "no streamStopped after the audio server died";
        return std::nullopt;
    }
    EXPECT_EQ(stopped->second.value("error", ""), "STREAM_FAILED");
    return stopped->first;
}

void expectStaysUpDenied(ListenHost& listen) {
    ASSERT_NO_FATAL_FAILURE(expectProbe(listen, "denied"));
    EXPECT_EQ(listen.countEvents("streamStopped"), 1);
    EXPECT_TRUE(listen.running());
}

}  // namespace orv::testing
