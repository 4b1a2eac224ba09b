// Captures that end by themselves, through the process entry point: the service stops
// the stream, the audio rate is refused, the target application quits. Each ends once,
// in the end-of-capture order, with one "streamStopped", and leaves the process ready
// for a new "start".
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/listen/process/scenario.h"

namespace orv::listen::testing {
namespace {

const char* const kTargetGone = "target application com.example.meeting (pid 4242) is gone";

struct Source {
    const char* name;
    // Ends the capture of `stream`; runs in the child's script thread.
    std::function<void(ChildWorld&, fakes::FakeStream&)> end;
    std::string code;
    // The diagnostics that the ending writes, between the first-buffer line and the
    // next capture's line.
    std::vector<std::string> diagnostics;
};

TEST(ListenSupervision, EachSourceEndsTheCaptureOnceInOrderAndTheNextStartIsFresh) {
    const std::vector<Source> sources = {
        {"the service stops the stream",
         [](ChildWorld&, fakes::FakeStream& s) { s.stopWithError(captureError(-3817, "D")); },
         "USER_STOPPED",
         {"stream stopped with error: USER_STOPPED \xE2\x80\x94 D"}},
        {"the service stops the stream with an error of its own domain",
         [](ChildWorld&, fakes::FakeStream& s) {
             s.stopWithError(PlatformError{"PipeWire", -32, "Broken pipe", "PipeWire -32"});
         },
         "STREAM_FAILED",
         {"stream stopped with error: STREAM_FAILED \xE2\x80\x94 Broken pipe"}},
        {"the service withdraws consent",
         [](ChildWorld&, fakes::FakeStream& s) { s.stopWithError(captureError(-3803, "E")); },
         "PERMISSION_DENIED",
         {"stream stopped with error: PERMISSION_DENIED \xE2\x80\x94 E"}},
        {"the system's audio capture fails",
         [](ChildWorld&, fakes::FakeStream& s) { s.stopWithError(captureError(-3818, "A")); },
         "AUDIO_CAPTURE_FAILED",
         {"stream stopped with error: AUDIO_CAPTURE_FAILED \xE2\x80\x94 A"}},
        {"the audio rate is refused",
         [](ChildWorld&, fakes::FakeStream& s) {
             s.deliver(monoBuffer(0, std::vector<float>(160, 0.5f)));
         },
         "UNSUPPORTED_SOURCE_RATE",
         {"no libsoxr converter for 0.0 Hz \xE2\x86\x92 16000 Hz; decimating \xC3\x97"
          "1",
          "source rate 0 Hz is below 16000 Hz and no converter is available; refusing"}},
        {"the target quits",
         [](ChildWorld& w, fakes::FakeStream&) { w.apps->quit(kBundle, kPid); },
         "SOURCE_GONE",
         {kTargetGone}},
        {"the target is still listed, terminated",
         [](ChildWorld& w, fakes::FakeStream&) { w.apps->quit(kBundle, kPid, true); },
         "SOURCE_GONE",
         {kTargetGone}},
        {"the target quits and is launched again as another process",
         [](ChildWorld& w, fakes::FakeStream&) {
             w.apps->launch(kBundle, kPid + 1);
             w.apps->quit(kBundle, kPid);
         },
         "SOURCE_GONE",
         {kTargetGone}},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        ListenChild child(
            [&source](ChildWorld& w) {
                meetingRuns(w);
                w.spawnScript([&source](ChildWorld& w) {
                    for (std::size_t capture = 0;; ++capture) {
                        auto stream = w.service->waitForStream(capture);
                        if (!stream) {
                            return;
                        }
                        w.awaitCue();
                        stream->deliver(loudBuffer());
                        if (capture == 0) {
                            w.awaitCue();
                            source.end(w, *stream);
                            // The target runs again for the next capture.
                            w.awaitCue();
                            w.apps->quit(kBundle, kPid);
                            w.apps->launch(kBundle, kPid);
                            w.note("relaunched");
                        }
                    }
                });
            },
            shortTimeouts());
        child.send(startLine(1, kHint));
        ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
        child.cue("audio");
        EXPECT_EQ(child.next(), json(R"({"atMs":0,"evt":"speechStart"})"));
        EXPECT_EQ(child.next(), frame(pcm({{16383, 4000}})));
        child.cue("end");
        // The last short frame, the open segment's end, then the event.
        EXPECT_EQ(child.next(), frame(pcm({{16383, 800}})));
        EXPECT_EQ(child.next(), json(R"({"atMs":300,"evt":"speechEnd"})"));
        EXPECT_EQ(child.next(),
                  json(R"({"error":")" + source.code + R"(","evt":"streamStopped"})"));

        // Idle again: a new capture with its own clock.
        child.cue("relaunch");
        ASSERT_TRUE(child.awaitNote("relaunched"));
        child.send(startLine(2, kHint));
        ASSERT_EQ(child.next(), json(R"({"id":2,"ok":true})"));
        child.cue("audio");
        EXPECT_EQ(child.next(), json(R"({"atMs":0,"evt":"speechStart"})"));
        EXPECT_EQ(child.next(), frame(pcm({{16383, 4000}})));
        child.send(stopLine(3));
        EXPECT_THAT(child.rest(), ElementsAre(frame(pcm({{16383, 800}})),
                                              json(R"({"atMs":300,"evt":"speechEnd"})"),
                                              json(R"({"id":3,"ok":true})")));
        EXPECT_EQ(exitCode(child.wait()), 0);

        std::vector<std::string> expected = {kCapturing, kFirstLoudBuffer};
        for (const std::string& line : source.diagnostics) {
            expected.push_back(line);
        }
        expected.push_back(kCapturing);
        expected.push_back(kFirstLoudBuffer);
        EXPECT_THAT(diagnostics(child.errors()), ElementsAreArray(expected));
        // The dying stream was asked to stop, without a wait, and so was the second.
        EXPECT_THAT(child.notes(),
                    ElementsAre(::testing::StartsWith("makeStream"), "startCapture", "stopCapture",
                                "relaunched", ::testing::StartsWith("makeStream"), "startCapture",
                                "stopCapture"));
    }
}

// Sources that fire together, or again, for one ending still give one event.
TEST(ListenSupervision, ReportsOneStreamStoppedWhenSeveralSourcesFireForOneEnding) {
    struct Burst {
        const char* name;
        std::function<void(ChildWorld&, fakes::FakeStream&)> fire;
    };
    const Burst bursts[] = {
        {"refused rate on several buffers",
         [](ChildWorld&, fakes::FakeStream& s) {
             for (int i = 0; i < 3; ++i) {
                 s.deliver(monoBuffer(0, std::vector<float>(160, 0.5f)));
             }
         }},
        {"the service stops the stream and the target quits",
         [](ChildWorld& w, fakes::FakeStream& s) {
             w.apps->quit(kBundle, kPid);
             s.stopWithError(captureError(-3805, "interrupted"));
         }},
        {"the service reports the stop twice",
         [](ChildWorld&, fakes::FakeStream& s) {
             s.stopWithError(captureError(-3815, "no source"));
             s.stopWithError(captureError(-3815, "no source"));
         }},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.name);
        ListenChild child(
            [&burst](ChildWorld& w) {
                meetingRuns(w);
                w.spawnScript([&burst](ChildWorld& w) {
                    auto stream = w.service->waitForStream(0);
                    w.awaitCue();
                    burst.fire(w, *stream);
                });
            },
            shortTimeouts());
        child.send(startLine(1, kHint));
        ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
        child.cue("fire");
        auto stopped = child.next();
        ASSERT_TRUE(stopped);
        EXPECT_THAT(stopped->line,
                    ::testing::MatchesRegex(R"(\{"error":"[A-Z_]+","evt":"streamStopped"\})"));
        // Anything more of that capture would come before the reply to "probe".
        child.send("{\"cmd\":\"probe\",\"id\":2}\n");
        EXPECT_EQ(child.next(), json(R"({"id":2,"ok":true,"permission":"granted"})"));
        child.send(stopLine(3));
        EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":3,"ok":true})")));
        EXPECT_EQ(exitCode(child.wait()), 0);
        EXPECT_THAT(child.notes(), ElementsAre(::testing::StartsWith("makeStream"), "startCapture",
                                               "stopCapture"));
    }
}

TEST(ListenSupervision, FirstLivenessCheckComesOnePeriodAfterTheStart) {
    // Listed by the capture service, but its process is already gone.
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            w.apps->quit(kBundle, kPid);
        },
        shortTimeouts());
    // Measured from before the command, so that it is a true lower bound.
    auto started = std::chrono::steady_clock::now();
    child.send(startLine(1, kHint));
    ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
    EXPECT_EQ(child.next(), json(R"({"error":"SOURCE_GONE","evt":"streamStopped"})"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, shortTimeouts().livenessPeriod);
    child.send(stopLine(2));
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":2,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(diagnostics(child.errors()), ElementsAre(kCapturing, kTargetGone));
}

TEST(ListenSupervision, StopReportAfterStopIsLoggedAndWritesNothing) {
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            ChildWorld* world = &w;
            // The service reports the stream's end as it is being stopped, before it
            // confirms the stop.
            w.service->onStreamMade = [world](fakes::FakeStream& s) {
                s.onStopCapture = [world](fakes::FakeStream& s) {
                    world->note("stopCapture");
                    s.stopWithError(captureError(-3817, "stopped by user"));
                };
            };
        },
        shortTimeouts());
    child.send(startLine(1, kHint));
    ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
    child.send(stopLine(2));
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":2,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(
        diagnostics(child.errors()),
        ElementsAre(kCapturing,
                    "stream stopped with error: USER_STOPPED \xE2\x80\x94 stopped by user"));
}

}  // namespace
}  // namespace orv::listen::testing
