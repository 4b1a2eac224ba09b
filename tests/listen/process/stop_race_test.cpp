// "stop" racing a stream that dies by itself: exactly one teardown, whichever comes
// first, and the host gets whole records either way. Run under ThreadSanitizer too.
#include <chrono>
#include <iostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/listen/process/scenario.h"

namespace orv::listen::testing {
namespace {

TEST(ListenStopRace, StopAndADyingStreamTearTheCaptureDownOnce) {
    int stoppedByStop = 0;
    int stoppedByDeath = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Spreads the death around the moment the command arrives: in even rounds the
        // death is delayed, in odd rounds the command.
        const auto step = std::chrono::microseconds((round / 2 % 10) * 100);
        const auto jitter = round % 2 == 0 ? step : 0us;
        const auto commandDelay = round % 2 == 0 ? 0us : step;
        ListenChild child(
            [jitter](ChildWorld& w) {
                meetingRuns(w);
                w.spawnScript([jitter](ChildWorld& w) {
                    auto stream = w.service->waitForStream(0);
                    w.awaitCue();
                    stream->deliver(loudBuffer());
                    w.awaitCue();
                    auto until = std::chrono::steady_clock::now() + jitter;
                    while (std::chrono::steady_clock::now() < until) {
                    }
                    stream->stopWithError(captureError(-3817, "stopped"));
                });
            },
            shortTimeouts());
        child.send(startLine(1, kHint));
        ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
        child.cue("audio");
        ASSERT_EQ(child.next(), json(R"({"atMs":0,"evt":"speechStart"})"));
        ASSERT_EQ(child.next(), frame(pcm({{16383, 4000}})));
        child.cue("die");
        std::this_thread::sleep_for(commandDelay);
        child.send(stopLine(2));
        std::vector<Record> rest = child.rest();
        std::vector<Record> expected = {frame(pcm({{16383, 800}})),
                                        json(R"({"atMs":300,"evt":"speechEnd"})")};
        bool died = rest.size() == 4;
        if (died) {
            expected.push_back(json(R"({"error":"USER_STOPPED","evt":"streamStopped"})"));
        }
        expected.push_back(json(R"({"id":2,"ok":true})"));
        EXPECT_THAT(rest, ElementsAreArray(expected));
        (died ? stoppedByDeath : stoppedByStop)++;
        EXPECT_EQ(exitCode(child.wait()), 0);
        EXPECT_EQ(child.unparsed(), "");
        // One stop request, from whichever teardown took the capture.
        EXPECT_THAT(child.notes(),
                    ElementsAre(StartsWith("makeStream"), "startCapture", "stopCapture"));
        EXPECT_THAT(child.errors(), ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
    }
    std::cout << "torn down by stop " << stoppedByStop << ", by the stream's death "
              << stoppedByDeath << "\n";
}

}  // namespace
}  // namespace orv::listen::testing
