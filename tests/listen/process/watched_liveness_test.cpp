// The liveness check through the service's watch on the target (a pidfd on Linux): the
// target's end is found without looking the list up, a process launched again under
// the same identifier does not pass for it, and the watch is released with the capture,
// whether the capture ends by itself or by "stop".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/listen/process/scenario.h"

namespace orv::listen::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

const char* const kReleased = "watch released after 0 lookups";

void watchedMeetingRuns(ChildWorld& w) {
    meetingRuns(w);
    ChildWorld* world = &w;
    w.apps->watchProcesses([world](int lookups) {
        world->note("watch released after " + std::to_string(lookups) + " lookups");
    });
}

TEST(ListenWatchedLiveness, TheWatchEndsTheCaptureWithoutLookingTheListUp) {
    struct Ending {
        const char* name;
        std::function<void(ChildWorld&)> end;
    };
    const Ending endings[] = {
        {"the target quits", [](ChildWorld& w) { w.apps->quit(kBundle, kPid); }},
        {"the target is still listed, terminated",
         [](ChildWorld& w) { w.apps->quit(kBundle, kPid, true); }},
        {"the target quits and is launched again as another process",
         [](ChildWorld& w) {
             w.apps->launch(kBundle, kPid + 1);
             w.apps->quit(kBundle, kPid);
         }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        ListenChild child(
            [&ending](ChildWorld& w) {
                watchedMeetingRuns(w);
                w.spawnScript([&ending](ChildWorld& w) {
                    if (!w.service->waitForStream(0)) {
                        return;
                    }
                    w.awaitCue();
                    ending.end(w);
                    w.note("ended");
                });
            },
            shortTimeouts());
        child.send(startLine(1, kHint));
        ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
        // Several liveness periods of a target that runs: the capture goes on.
        child.send("{\"cmd\":\"probe\",\"id\":2}\n");
        EXPECT_EQ(child.next(), json(R"({"id":2,"ok":true,"permission":"granted"})"));
        child.cue("end");
        ASSERT_TRUE(child.awaitNote("ended"));
        EXPECT_EQ(child.next(), json(R"({"error":"SOURCE_GONE","evt":"streamStopped"})"));
        EXPECT_TRUE(child.awaitNote(kReleased));
        child.send(stopLine(3));
        EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":3,"ok":true})")));
        EXPECT_EQ(exitCode(child.wait()), 0);
        EXPECT_THAT(child.notes(), ElementsAre(StartsWith("makeStream"), "startCapture", "ended",
                                               "stopCapture", kReleased));
        EXPECT_THAT(diagnostics(child.errors()),
                    ElementsAre(kCapturing,
                                "target application com.example.meeting (pid 4242) "
                                "is gone"));
    }
}

TEST(ListenWatchedLiveness, StopReleasesTheWatch) {
    ListenChild child(watchedMeetingRuns, shortTimeouts());
    child.send(startLine(1, kHint));
    ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
    child.send(stopLine(2));
    EXPECT_EQ(child.next(), json(R"({"id":2,"ok":true})"));
    EXPECT_TRUE(child.awaitNote(kReleased));
    EXPECT_THAT(child.rest(), ElementsAre());
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(child.notes(),
                ElementsAre(StartsWith("makeStream"), "startCapture", "stopCapture", kReleased));
    EXPECT_THAT(diagnostics(child.errors()), ElementsAre(kCapturing));
}

}  // namespace
}  // namespace orv::listen::testing
