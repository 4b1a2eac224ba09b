// The command loop run as a process of its own (forked), over pipes, with the recording
// double behind it: exact replies, skipped lines, the ends of the process.
#include "actuate/actuate.h"

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/json_line.h"
#include "tests/fakes/fake_ax_commands.h"
#include "tests/fakes/recording_input_events.h"
#include "tests/harness/child_process.h"

namespace orv::actuate {
namespace {

using fakes::FakeAxCommands;
using fakes::RecordingInputEvents;
using testing::ChildRun;
using testing::RunOptions;

ChildRun runLoop(const std::string& input, bool closeOutput = false) {
    auto child = testing::forkChild([] {
        // The test process ignores SIGPIPE; the program starts with it at its default.
        std::signal(SIGPIPE, SIG_DFL);
        RecordingInputEvents events;
        events.pointer = Point{100, 200};
        FakeAxCommands ax;
        return runActuate(events, events, ax, STDIN_FILENO, STDOUT_FILENO,
                          [](std::chrono::microseconds) {});
    });
    if (!child) {
        ADD_FAILURE() << "cannot fork the command loop";
        return {};
    }
    RunOptions options;
    options.input = input;
    options.closeOutput = closeOutput;
    return testing::runToEnd(*child, options);
}

// The child's output as parsed lines; a line that is not one JSON object stays text.
std::vector<Json> replies(const ChildRun& run) {
    std::vector<Json> parsed;
    for (const std::string& line : testing::splitLines(run.output)) {
        parsed.push_back(parseObject(line).value_or(Json(line)));
    }
    return parsed;
}

std::vector<Json> expected(const std::vector<std::string>& lines) {
    std::vector<Json> parsed{Json{{"ready", true}}};
    for (const std::string& line : lines) {
        parsed.push_back(Json::parse(line));
    }
    return parsed;
}

TEST(LoopTest, AnswersEachDecodedCommandInOrderAndSkipsTheRest) {
    struct Case {
        std::string name;
        std::string input;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases{
        {"input closed at once", "", {}},
        {"ping without id", "{\"cmd\": \"ping\"}\n", {R"({"id":0,"ok":true})"}},
        {"CR LF endings",
         "{\"cmd\":\"ping\",\"id\":1}\r\n{\"cmd\":\"cursor\",\"id\":2}\r\n",
         {R"({"id":1,"ok":true})", R"({"id":2,"ok":true,"observed":{"x":100,"y":200}})"}},
        {"undecodable lines get no reply",
         "\n   \nnot json\n[1,2]\n3\n\"ping\"\nnull\ntrue\n{\"cmd\":\"ping\"} {}\n"
         "{\"cmd\":\"ping\"} trailing\n{\"cmd\":\"ping\"\n\xff\n{\"cmd\":\"ping\",\"id\":5}\n",
         {R"({"id":5,"ok":true})"}},
        {"ids and names",
         "{\"id\":7}\n{\"cmd\":\"Ping\",\"id\":\"7\"}\n{\"cmd\":\"ping\",\"id\":2.5}\n",
         {R"({"id":7,"ok":false,"error":"unknown cmd "})",
          R"({"id":0,"ok":false,"error":"unknown cmd Ping"})", R"({"id":0,"ok":true})"}},
        {"quit with more lines pending",
         "{\"cmd\":\"ping\",\"id\":1}\n{\"cmd\":\"quit\",\"id\":2}\n{\"cmd\":\"ping\",\"id\":3}\n",
         {R"({"id":1,"ok":true})", R"({"id":2,"ok":true})"}},
        {"last line without a line feed", "{\"cmd\":\"ping\",\"id\":4}", {R"({"id":4,"ok":true})"}},
    };
    for (const Case& c : cases) {
        ChildRun run = runLoop(c.input);
        EXPECT_TRUE(run.exited) << c.name << " (signal " << run.signal << ")";
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(replies(run), expected(c.replies)) << c.name;
        EXPECT_EQ(run.errors, "") << c.name;
        EXPECT_EQ(run.output.empty() ? '\n' : run.output.back(), '\n') << c.name;
    }
}

TEST(LoopTest, ABurstOfCommandsIsAnsweredInOrder) {
    std::string input;
    std::vector<std::string> wanted;
    for (int id = 1; id <= 10; ++id) {
        input += "{\"cmd\":\"" + std::string(id % 2 ? "ping" : "nope") +
                 "\",\"id\":" + std::to_string(id) + "}\n";
        wanted.push_back(id % 2 ? "{\"id\":" + std::to_string(id) + ",\"ok\":true}"
                                : "{\"id\":" + std::to_string(id) +
                                      ",\"ok\":false,\"error\":\"unknown cmd nope\"}");
    }
    ChildRun run = runLoop(input);
    EXPECT_EQ(replies(run), expected(wanted));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
}

TEST(LoopTest, AClosedOutputEndsTheProcessWithStatusZero) {
    std::string input;
    for (int i = 0; i < 50; ++i) {
        input += "{\"cmd\":\"ping\"}\n";
    }
    ChildRun run = runLoop(input, /*closeOutput=*/true);
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
}

// An accessibility back end that fails by throwing (as an allocation that cannot be
// met does) costs that one command an error reply; the program answers the next one.
TEST(LoopTest, ACommandThatThrowsIsAnsweredAndTheLoopGoesOn) {
    struct ThrowingAx : FakeAxCommands {
        AxOutcome snapshot(const std::string& bundleId) override {
            if (bundleId == "huge") {
                throw std::bad_alloc();
            }
            throw 7;  // not even an exception type
        }
    };
    auto child = testing::forkChild([] {
        std::signal(SIGPIPE, SIG_DFL);
        RecordingInputEvents events;
        ThrowingAx ax;
        return runActuate(events, events, ax, STDIN_FILENO, STDOUT_FILENO,
                          [](std::chrono::microseconds) {});
    });
    ASSERT_TRUE(child) << "cannot fork the command loop";
    RunOptions options;
    options.input =
        "{\"cmd\":\"axSnapshot\",\"id\":1,\"bundleId\":\"huge\"}\n"
        "{\"cmd\":\"axSnapshot\",\"id\":2,\"bundleId\":\"odd\"}\n"
        "{\"cmd\":\"ping\",\"id\":3}\n";
    ChildRun run = testing::runToEnd(*child, options);
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(
        replies(run),
        expected(
            {R"({"id":1,"ok":false,"error":"axSnapshot could not be carried out: std::bad_alloc"})",
             R"({"id":2,"ok":false,"error":"axSnapshot could not be carried out: unknown failure"})",
             R"({"id":3,"ok":true})"}));
}

}  // namespace
}  // namespace orv::actuate
