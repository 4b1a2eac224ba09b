// Reports of the service that come at awkward moments of "start": a capture start that
// completes after "start" gave up, and a stop report that arrives while "start" is
// still waiting for the capture to start.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/listen/process/scenario.h"

namespace orv::listen::testing {
namespace {

TEST(ListenLateReports, StreamStartedAfterTheTimeOutIsStoppedAndNothingOfItIsWritten) {
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            w.service->scriptStart(Arrival::held());
            w.spawnScript([](ChildWorld& w) {
                auto late = w.service->waitForStream(0);
                w.awaitCue();
                // Later starts complete at once.
                w.service->scriptStart(Arrival::atOnce());
                late->releaseStart();
                if (late->waitForStopRequests(1)) {
                    w.note("late stream stopped");
                }
                // Whatever the late stream still delivers or reports reaches no one.
                late->deliver(loudBuffer());
                late->drainDeliveries();
                late->stopWithError(captureError(-3817, "late"));
                w.service->serviceThread()->drain();
                w.note("late stream done");

                auto next = w.service->waitForStream(1);
                w.awaitCue();
                late->stopWithError(captureError(-3805, "late again"));
                w.service->serviceThread()->drain();
                next->deliver(monoBuffer(16000, std::vector<float>(4000, 0.0f)));
                next->drainDeliveries();
                w.note("delivered");
            });
        },
        shortTimeouts());
    child.send(startLine(1, kHint));
    EXPECT_EQ(child.next(), json(R"({"error":"START_TIMEOUT","id":1,"ok":false})"));
    child.cue("complete the late start");
    ASSERT_TRUE(child.awaitNote("late stream done"));

    child.send(startLine(2, kHint));
    EXPECT_EQ(child.next(), json(R"({"id":2,"ok":true})"));
    child.cue("audio");
    ASSERT_TRUE(child.awaitNote("delivered"));
    // Only the second stream's audio; the late stream's reports end nothing.
    EXPECT_EQ(child.next(), frame(pcm({{0, 4000}})));
    child.send(stopLine(3));
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":3,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(child.notes(),
                ElementsAre(StartsWith("makeStream"), "startCapture", "stopCapture",
                            "late stream stopped", "late stream done", StartsWith("makeStream"),
                            "startCapture", "delivered", "stopCapture"));
    EXPECT_THAT(diagnostics(child.errors()),
                ElementsAre("stream stopped with error: USER_STOPPED \xE2\x80\x94 late", kCapturing,
                            "stream stopped with error: SOURCE_GONE \xE2\x80\x94 late again",
                            "first audio buffer: 4000 frames @ 16000 Hz"));
}

TEST(ListenLateReports, StopReportWhileStartingGivesOneStreamStoppedOnceRecorded) {
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            w.service->scriptStart(Arrival::held());
            w.spawnScript([](ChildWorld& w) {
                auto stream = w.service->waitForStream(0);
                stream->waitForStartRequests(1);
                // The stream ends while "start" still waits for it to start.
                stream->stopWithError(captureError(-3815, "no source"));
                w.service->serviceThread()->drain();
                // Give the report time to be handled before the start is recorded; either
                // order must give the same output.
                std::this_thread::sleep_for(50ms);
                w.service->scriptStart(Arrival::atOnce());
                stream->releaseStart();
            });
        },
        shortTimeouts());
    child.send(startLine(1, kHint));
    // The event of the new capture may come before or after the reply to its start.
    std::vector<Record> first = {*child.next(), *child.next()};
    EXPECT_THAT(first, ::testing::UnorderedElementsAre(
                           json(R"({"id":1,"ok":true})"),
                           json(R"({"error":"SOURCE_GONE","evt":"streamStopped"})")));
    // Idle again.
    child.send(startLine(2, kHint));
    EXPECT_EQ(child.next(), json(R"({"id":2,"ok":true})"));
    child.send(stopLine(3));
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":3,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(child.notes(),
                ElementsAre(StartsWith("makeStream"), "startCapture", "stopCapture",
                            StartsWith("makeStream"), "startCapture", "stopCapture"));
    EXPECT_THAT(diagnostics(child.errors()),
                ElementsAre("stream stopped with error: SOURCE_GONE \xE2\x80\x94 no source",
                            kCapturing, kCapturing));
}

}  // namespace
}  // namespace orv::listen::testing
