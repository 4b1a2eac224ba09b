// The orv-actuate program as the host runs it: started with no display server and no
// session bus, it still announces itself and answers every command.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actuate/accessibility/ax_commands.h"
#include "common/json_line.h"
#include "tests/harness/child_process.h"

namespace orv::actuate {
namespace {

using testing::ChildRun;
using testing::RunOptions;

// No DISPLAY, and a session bus address that leads nowhere.
ChildRun runProgram(const RunOptions& options, bool nonBlockingOutput = false) {
    testing::ChildOptions childOptions;
    childOptions.nonBlockingOutput = nonBlockingOutput;
    auto child = testing::spawn(
        {ORV_ACTUATE_PROGRAM},
        {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orv-test-bus"},
        childOptions);
    if (!child) {
        ADD_FAILURE() << "cannot start " << ORV_ACTUATE_PROGRAM;
        return {};
    }
    return testing::runToEnd(*child, options);
}

ChildRun runProgram(const std::string& input, bool closeOutput = false) {
    RunOptions options;
    options.input = input;
    options.closeOutput = closeOutput;
    return runProgram(options);
}

std::vector<Json> parsedLines(const ChildRun& run) {
    std::vector<Json> parsed;
    for (const std::string& line : testing::splitLines(run.output)) {
        auto object = parseObject(line);
        EXPECT_TRUE(object) << "not a JSON object line: " << line;
        parsed.push_back(object.value_or(Json()));
    }
    return parsed;
}

TEST(ProgramTest, ClosingTheInputAtOnceYieldsOnlyTheReadyLine) {
    ChildRun run = runProgram("");
    EXPECT_EQ(run.output, "{\"ready\":true}\n");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
}

TEST(ProgramTest, AnswersABurstOfEveryCommandInOrderThenQuits) {
    const std::vector<std::string> commands{
        R"({"cmd":"ping","id":1})",
        R"({"cmd":"cursor","id":2})",
        R"({"cmd":"topology","id":3})",
        R"({"cmd":"move","id":4,"x":10,"y":20})",
        R"({"cmd":"click","id":5,"x":10,"y":20,"count":2})",
        R"({"cmd":"drag","id":6,"x1":0,"y1":0,"x2":8,"y2":8})",
        R"({"cmd":"scroll","id":7,"dy":-2})",
        R"({"cmd":"type","id":8,"text":"héllo \uD83D\uDE00"})",
        R"({"cmd":"key","id":9,"keycode":0,"flags":1048576})",
        R"({"cmd":"axSnapshot","id":10,"bundleId":"org.example.none"})",
        R"({"cmd":"axPerform","id":11,"bundleId":"org.example.none","ref":0})",
        R"({"cmd":"quit","id":12})",
        R"({"cmd":"ping","id":13})",
    };
    std::string input;
    for (const std::string& command : commands) {
        input += command + "\r\n";
    }
    ChildRun run = runProgram(input);
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");

    std::vector<Json> lines = parsedLines(run);
    ASSERT_EQ(lines.size(), 13u) << run.output;
    EXPECT_EQ(lines[0], Json({{"ready", true}}));
    for (int id = 1; id <= 12; ++id) {
        const Json& reply = lines[id];
        EXPECT_EQ(reply["id"], id);
        const bool accessibility = id == 10 || id == 11;
        EXPECT_EQ(reply["ok"], !accessibility) << reply.dump();
        if (accessibility) {
            // Without a reachable accessibility service both commands report it as a
            // missing permission.
            EXPECT_EQ(reply["error"], AX_PERMISSION_ERROR);
        }
    }
    for (int id : {2, 4, 5, 6}) {
        EXPECT_TRUE(lines[id]["observed"].contains("x")) << lines[id].dump();
    }
    EXPECT_EQ(lines[4]["requested"], Json::parse(R"({"x":10,"y":20})"));
    EXPECT_EQ(lines[6]["requested"], Json::parse(R"({"x":8,"y":8})"));
    EXPECT_TRUE(lines[3]["displays"].is_array());
    EXPECT_EQ(lines[3]["count"], lines[3]["displays"].size());
}

TEST(ProgramTest, SurvivesAClosedOutput) {
    std::string input;
    for (int i = 0; i < 20; ++i) {
        input += "{\"cmd\":\"ping\"}\n";
    }
    ChildRun run = runProgram(input, /*closeOutput=*/true);
    EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 0);
}

// A host may hand over a non-blocking pipe and read it late. A reply of 200 KB fills the
// pipe three times over; while the host reads nothing for 10 s the program waits for it
// (a spinning writer would burn nearly all of those seconds) and then delivers the reply
// whole and answers the next command.
TEST(ProgramTest, WaitsForANonBlockingOutputHeldFullThenWritesWholeLines) {
    const std::string name(200 * 1000, 'n');
    RunOptions options;
    options.input = Json{{"cmd", name}, {"id", 1}}.dump() + "\n{\"cmd\":\"ping\",\"id\":2}\n";
    options.holdFullOutput = std::chrono::seconds(10);
    ChildRun run = runProgram(options, /*nonBlockingOutput=*/true);
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    ASSERT_GE(run.holdCpuSeconds, 0) << "the output never filled, or the child was not read";
    // A behaviour bound, not a speed target: waiting costs next to nothing.
    EXPECT_LT(run.holdCpuSeconds, 1.0);

    std::vector<Json> lines = parsedLines(run);
    ASSERT_EQ(lines.size(), 3u) << "output of " << run.output.size() << " bytes";
    EXPECT_EQ(lines[0], Json({{"ready", true}}));
    EXPECT_EQ(lines[1], Json({{"id", 1}, {"ok", false}, {"error", "unknown cmd " + name}}));
    EXPECT_EQ(lines[2], Json({{"id", 2}, {"ok", true}}));
}

}  // namespace
}  // namespace orv::actuate
