// Every reply of "start", driven through the process entry point.
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/listen/process/scenario.h"

namespace orv::listen::testing {
namespace {

const std::string kMakeWindowStream =
    "makeStream window 'Meeting' audio=1 excludeSelf=1 rate=16000 channels=1 size=2x2 "
    "interval=1/1 depth=6";

const std::string kMakeDisplayStream =
    "makeStream display 1 including com.example.meeting/4242 excepting 0 audio=1 "
    "excludeSelf=1 rate=16000 channels=1 size=2x2 interval=1/1 depth=6";

const char* const kCapturingDisplay =
    "capturing display 1 including com.example.meeting; 2 window(s) owned by "
    "com.example.meeting";

struct StartCase {
    const char* name;
    std::function<void(ChildWorld&)> script;
    std::string reply;
    std::vector<std::string> diagnostics = {};
    std::vector<std::string> notes = {};
    // The reply comes no sooner than this after the command (a bounded wait ran out).
    std::chrono::milliseconds atLeast{0};
};

void contentFails(ChildWorld& w, std::int64_t code, bool consent) {
    meetingRuns(w);
    w.service->setConsent(consent);
    w.service->scriptContent(Arrival::atOnce(), std::nullopt, captureError(code, "no content"));
}

void startFails(ChildWorld& w, std::int64_t code, bool consent) {
    meetingRuns(w);
    w.service->setConsent(consent);
    w.service->scriptStart(Arrival::atOnce(), captureError(code, "no start"));
}

TEST(ListenStart, RepliesWithTheCodeOfEachFailureAndStaysIdle) {
    const TapTimeouts timeouts = shortTimeouts();
    const std::vector<StartCase> cases = {
        {"content query never completes",
         [](ChildWorld& w) {
             meetingRuns(w);
             w.service->scriptContent(Arrival::never(), std::nullopt);
         },
         R"({"detail":"timed out waiting for Screen Recording authorization","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {},
         {},
         timeouts.contentQuery},
        {"content query completes after the wait",
         [](ChildWorld& w) {
             meetingRuns(w);
             w.service->scriptContent(Arrival::late(600ms), meetingContent());
         },
         R"({"detail":"timed out waiting for Screen Recording authorization","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {},
         {},
         timeouts.contentQuery},
        {"content error -3801 with consent",
         [](ChildWorld& w) { contentFails(w, -3801, true); },
         R"({"detail":"no content","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {"the shareable-content query failed: SCStreamErrorDomain -3801 no content"}},
        {"content error -3802 with consent",
         [](ChildWorld& w) { contentFails(w, -3802, true); },
         R"({"detail":"no content","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {"the shareable-content query failed: SCStreamErrorDomain -3802 no content"}},
        {"content error of another code with consent",
         [](ChildWorld& w) { contentFails(w, -3810, true); },
         R"({"detail":"no content","error":"CONTENT_UNAVAILABLE","id":1,"ok":false})",
         {"the shareable-content query failed: SCStreamErrorDomain -3810 no content"}},
        {"content error of another code without consent",
         [](ChildWorld& w) { contentFails(w, -3810, false); },
         R"({"detail":"no content","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {"the shareable-content query failed: SCStreamErrorDomain -3810 no content"}},
        {"content query gives neither snapshot nor error",
         [](ChildWorld& w) {
             meetingRuns(w);
             w.service->scriptContent(Arrival::atOnce(), std::nullopt);
         },
         R"({"error":"CONTENT_UNAVAILABLE","id":1,"ok":false})"},
        {"application not running",
         [](ChildWorld& w) {
             meetingRuns(w);
             ShareableContent content = meetingContent();
             content.applications.pop_back();
             w.service->scriptContent(Arrival::atOnce(), content);
         },
         R"({"detail":"com.example.meeting","error":"APP_NOT_RUNNING","id":1,"ok":false})"},
        {"no display for a display target",
         [](ChildWorld& w) {
             meetingRuns(w);
             ShareableContent content = meetingContent();
             content.windows.clear();
             content.displays.clear();
             w.service->scriptContent(Arrival::atOnce(), content);
         },
         R"({"error":"NO_DISPLAY","id":1,"ok":false})"},
        {"registering the output fails",
         [](ChildWorld& w) {
             meetingRuns(w);
             w.service->scriptAddOutputError(captureError(-3812, "bad output"));
         },
         R"({"detail":"Error Domain=SCStreamErrorDomain Code=-3812 \"bad output\"","error":"ADD_OUTPUT_FAILED","id":1,"ok":false})",
         {},
         {kMakeWindowStream}},
        {"capture start never completes",
         [](ChildWorld& w) {
             meetingRuns(w);
             w.service->scriptStart(Arrival::never());
         },
         R"({"error":"START_TIMEOUT","id":1,"ok":false})",
         {},
         {kMakeWindowStream, "startCapture"},
         timeouts.captureStart},
        {"capture start error -3802 with consent",
         [](ChildWorld& w) { startFails(w, -3802, true); },
         R"({"detail":"no start","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {"startCapture failed: SCStreamErrorDomain -3802 no start"},
         {kMakeWindowStream, "startCapture"}},
        {"capture start error -3801 with consent",
         [](ChildWorld& w) { startFails(w, -3801, true); },
         R"({"detail":"no start","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {"startCapture failed: SCStreamErrorDomain -3801 no start"},
         {kMakeWindowStream, "startCapture"}},
        {"capture start error of another code with consent",
         [](ChildWorld& w) { startFails(w, -3808, true); },
         R"({"detail":"no start","error":"START_FAILED","id":1,"ok":false})",
         {"startCapture failed: SCStreamErrorDomain -3808 no start"},
         {kMakeWindowStream, "startCapture"}},
        {"capture start error of another code without consent",
         [](ChildWorld& w) { startFails(w, -3808, false); },
         R"({"detail":"no start","error":"PERMISSION_DENIED","id":1,"ok":false})",
         {"startCapture failed: SCStreamErrorDomain -3808 no start"},
         {kMakeWindowStream, "startCapture"}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListenChild child(c.script, timeouts);
        auto sent = std::chrono::steady_clock::now();
        child.send(startLine(1, ",\"windowTitleHint\":\"meet\""));
        auto reply = child.next();
        auto elapsed = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, json(c.reply));
        EXPECT_GE(elapsed, c.atLeast);
        // Still idle: nothing to stop, nothing asked of the service.
        child.send(stopLine(2));
        EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":2,"ok":true})")));
        EXPECT_EQ(exitCode(child.wait()), 0);
        EXPECT_THAT(diagnostics(child.errors()), ElementsAreArray(c.diagnostics));
        EXPECT_THAT(child.notes(), ElementsAreArray(c.notes));
    }
}

TEST(ListenStart, QueriesContentWithDesktopWindowsExcludedAndOffScreenWindowsListed) {
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            w.service->scriptContent(Arrival::atOnce(), std::nullopt);
            w.spawnScript([](ChildWorld& w) {
                w.awaitCue();
                auto [exclude, onScreenOnly] = w.service->lastContentQuery();
                w.note("queries " + std::to_string(w.service->contentQueries()) + " exclude " +
                       std::to_string(exclude) + " onScreenOnly " + std::to_string(onScreenOnly));
            });
        },
        shortTimeouts());
    child.send(startLine(1));
    ASSERT_TRUE(child.next());
    child.cue("report");
    EXPECT_TRUE(child.awaitNote("queries 1 exclude 1 onScreenOnly 0"));
}

TEST(ListenStart, CapturesAWindowByHintOrADisplayWithoutOne) {
    struct Target {
        std::string extra;
        std::string makeStream;
        std::string capturing;
    };
    const Target targets[] = {
        {",\"windowTitleHint\":\"MEET\"", kMakeWindowStream, kCapturing},
        {",\"windowTitleHint\":5", kMakeDisplayStream, kCapturingDisplay},
        {",\"windowTitleHint\":\"\"", kMakeDisplayStream, kCapturingDisplay},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.extra);
        ListenChild child(meetingRuns, shortTimeouts());
        child.send(startLine(1, t.extra));
        ASSERT_TRUE(child.next() == json(R"({"id":1,"ok":true})"));
        child.send(stopLine(2));
        EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":2,"ok":true})")));
        EXPECT_EQ(exitCode(child.wait()), 0);
        EXPECT_THAT(child.notes(), ElementsAre(t.makeStream, "startCapture", "stopCapture"));
        EXPECT_THAT(diagnostics(child.errors()), ElementsAre(t.capturing));
    }
}

TEST(ListenStart, SecondStartWhileCapturingLeavesTheCaptureUndisturbed) {
    ListenChild child(
        [](ChildWorld& w) {
            meetingRuns(w);
            w.spawnScript([](ChildWorld& w) {
                auto stream = w.service->waitForStream(0);
                for (std::string cue; (cue = w.awaitCue()) == "buffer";) {
                    stream->deliver(monoBuffer(16000, std::vector<float>(2000, 0.0f)));
                }
            });
        },
        shortTimeouts());
    child.send(startLine(1));
    ASSERT_EQ(child.next(), json(R"({"id":1,"ok":true})"));
    child.cue("buffer");
    child.send(startLine(2));
    EXPECT_EQ(child.next(), json(R"({"error":"ALREADY_RUNNING","id":2,"ok":false})"));
    child.cue("buffer");
    EXPECT_EQ(child.next(), frame(pcm({{0, 4000}})));
    child.send(stopLine(3));
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":3,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    // One stream only: the refused start made none.
    EXPECT_THAT(child.notes(), ElementsAre(kMakeDisplayStream, "startCapture", "stopCapture"));
}

}  // namespace
}  // namespace orv::listen::testing
