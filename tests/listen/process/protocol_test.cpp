// The command protocol and the three exits, driven through the process entry point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/listen/process/scenario.h"

namespace orv::listen::testing {
namespace {

TEST(ListenProtocol, AnswersEveryCommandShapeWithItsExactReply) {
    struct Exchange {
        std::string line;                  // sent, with its terminator
        std::optional<std::string> reply;  // nothing: no reply at all
    };
    const std::vector<Exchange> exchanges = {
        {"{\"cmd\":\"probe\",\"id\":1}\n", R"({"id":1,"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\"}\n", R"({"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":\"1\"}\n", R"({"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":1.5}\n", R"({"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":null}\n", R"({"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":true}\n", R"({"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":1e300}\n", R"({"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":2.0}\n", R"({"id":2,"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":-9223372036854775808}\n",
         R"({"id":-9223372036854775808,"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"probe\",\"id\":9223372036854775808}\n",
         R"({"ok":true,"permission":"granted"})"},
        {"{\"cmd\":\"start\",\"id\":3}\n", R"({"error":"BUNDLE_ID_REQUIRED","id":3,"ok":false})"},
        {"{\"cmd\":\"start\",\"id\":3,\"bundleId\":\"\"}\n",
         R"({"error":"BUNDLE_ID_REQUIRED","id":3,"ok":false})"},
        {"{\"cmd\":\"start\",\"bundleId\":5}\n", R"({"error":"BUNDLE_ID_REQUIRED","ok":false})"},
        {"{\"cmd\":\"Stop\"}\n", R"({"detail":"Stop","error":"UNKNOWN_CMD","ok":false})"},
        {"{\"id\":4}\n", R"({"detail":"","error":"UNKNOWN_CMD","id":4,"ok":false})"},
        {"{\"cmd\":7}\n", R"({"detail":"","error":"UNKNOWN_CMD","ok":false})"},
        {"{}\n", R"({"detail":"","error":"UNKNOWN_CMD","ok":false})"},
        {"{\"cmd\":\" probe\"}\n", R"({"detail":" probe","error":"UNKNOWN_CMD","ok":false})"},
        {"{\"cmd\":\"probe\",\"id\":6,\"extra\":[1,{\"x\":2}]}\n",
         R"({"id":6,"ok":true,"permission":"granted"})"},
        {"   \t \n", std::nullopt},
        {"\n", std::nullopt},
        {"[1,2]\n", std::nullopt},
        {"not json\n", std::nullopt},
        {"{\"cmd\":\"probe\"} trailing\n", std::nullopt},
        {"{\"cmd\":\"\xFF\"}\n", std::nullopt},
        // Trimmed at both ends, CR LF removed, Unicode spaces and separators included.
        {"  {\"cmd\":\"probe\",\"id\":7}\t\r\n", R"({"id":7,"ok":true,"permission":"granted"})"},
        {"\xE3\x80\x80{\"cmd\":\"probe\",\"id\":8}\xE2\x80\xA8\xC2\x85\n",
         R"({"id":8,"ok":true,"permission":"granted"})"},
    };
    ListenChild child(nullptr, shortTimeouts());
    for (const Exchange& e : exchanges) {
        child.send(e.line);
        if (e.reply) {
            auto record = child.next();
            ASSERT_TRUE(record) << e.line;
            EXPECT_EQ(*record, json(*e.reply)) << e.line;
        }
    }
    // The stop reply, then the exit: a line sent with it is never read.
    child.send("{\"cmd\":\"stop\",\"id\":9}\n{\"cmd\":\"probe\",\"id\":10}\n");
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":9,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    // One diagnostic per line that is not a JSON object, none for blank lines.
    EXPECT_THAT(diagnostics(child.errors()),
                ElementsAre("ignoring unparseable stdin line", "ignoring unparseable stdin line",
                            "ignoring unparseable stdin line", "ignoring unparseable stdin line"));
    EXPECT_TRUE(child.notes().empty());
}

TEST(ListenProtocol, ProbeReportsMissingConsent) {
    ListenChild child([](ChildWorld& w) { w.service->setConsent(false); }, shortTimeouts());
    child.send("{\"cmd\":\"probe\",\"id\":1}\n");
    child.closeInput();
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":1,"ok":true,"permission":"denied"})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
}

TEST(ListenProtocol, EndOfInputWhileIdleExitsSilently) {
    ListenChild child(nullptr, shortTimeouts());
    child.closeInput();
    EXPECT_TRUE(child.rest().empty());
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_EQ(child.errors(), "");
    EXPECT_EQ(child.unparsed(), "");
}

TEST(ListenProtocol, LastLineWithoutLineFeedRunsBeforeEndOfInput) {
    ListenChild child(nullptr, shortTimeouts());
    child.send("{\"cmd\":\"probe\",\"id\":1}");
    child.closeInput();
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":1,"ok":true,"permission":"granted"})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
}

TEST(ListenProtocol, ClosedStandardOutputEndsTheProcessAtTheNextWrite) {
    ListenChild child(nullptr, shortTimeouts());
    child.closeOutput();
    child.send("{\"cmd\":\"probe\",\"id\":1}\n");
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_THAT(diagnostics(child.errors()), ElementsAre("stdout closed; exiting"));
}

TEST(ListenProtocol, StopWhileIdleAsksTheServiceNothing) {
    ListenChild child(meetingRuns, shortTimeouts());
    child.send(stopLine(1));
    EXPECT_THAT(child.rest(), ElementsAre(json(R"({"id":1,"ok":true})")));
    EXPECT_EQ(exitCode(child.wait()), 0);
    EXPECT_TRUE(child.notes().empty());
    EXPECT_EQ(child.errors(), "");
}

}  // namespace
}  // namespace orv::listen::testing
