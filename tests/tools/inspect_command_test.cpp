// orv-inspect as its users run it: files in, files and a verdict out, and the exit status.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_line.h"
#include "tests/harness/child_process.h"
#include "tests/tools/stream_bytes.h"

namespace orv::inspect {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs orv-inspect with `args` through the shell (for redirections), its standard error
// joined to its standard output.
CommandResult run(const std::string& args) {
    CommandResult result;
    std::string command = std::string(ORV_INSPECT_PATH) + " " + args + " 2>&1";
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        env.emplace_back(*entry);
    }
    auto child = orv::testing::spawn({"/bin/sh", "-c", command}, env);
    if (!child) {
        return result;
    }
    orv::testing::ChildRun run = orv::testing::runToEnd(*child, {});
    result.out = run.output;
    result.status = run.exited ? run.status : -1;
    return result;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class InspectCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orv-inspect-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST_F(InspectCommand, WritesTheFilesOfAWellFormedStream) {
    std::vector<std::int16_t> samples =
        synthesise({{false, 500}, {true, 700}, {false, 600}}, 0.2, 0.001);
    const std::string stream = line(R"({"ok":true,"id":1})") +
                               line(R"({"evt":"speechStart","atMs":500})") + frames(samples) +
                               line(R"({"evt":"speechEnd","atMs":1200})") +
                               line(R"({"ok":true,"id":2})");
    fs::path in = write("capture.stream", stream);
    CommandResult r = run("--out " + (dir_ / "capture").string() + " " + in.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("verdict: well-formed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0.500 s    1.200 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("suggested ORV_TAP_RMS="), std::string::npos) << r.out;

    EXPECT_EQ(slurp(dir_ / "capture.wav").substr(44), pcmBytes(samples));
    EXPECT_EQ(slurp(dir_ / "capture.png").substr(1, 3), "PNG");
    std::string events = slurp(dir_ / "capture.events.jsonl");
    EXPECT_NE(events.find(R"("message":{"atMs":500,"evt":"speechStart"})"), std::string::npos)
        << events;
    EXPECT_NE(events.find(R"("offset":19)"), std::string::npos) << events;

    // Standard input reads the same, and --json gives the same facts to programs.
    CommandResult json = run("--json - < " + in.string());
    EXPECT_EQ(json.status, 0);
    orv::Json report = orv::Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    EXPECT_EQ(report["wellFormed"], true);
    EXPECT_EQ(report["segments"][0]["startMs"], 500);
    EXPECT_EQ(report["segments"][0]["endMs"], 1200);
    EXPECT_EQ(report["samples"], samples.size());
    EXPECT_EQ(report["gateSegmentsAtCurrent"],
              orv::Json::parse(R"([{"capture":0,"startMs":500,"endMs":1200}])"));
}

TEST_F(InspectCommand, RejectsACorruptedStreamAtTheRightOffset) {
    std::vector<std::int16_t> samples = synthesise({{true, 1000}}, 0.2, 0.0);
    std::string stream = line(R"({"ok":true,"id":1})") + frames(samples);
    // Flip one digit of the third frame's header: "AUD 8000" becomes "AUD 8O00".
    const std::size_t third = 19 + 2 * (9 + 8000);
    ASSERT_EQ(stream.substr(third, 9), "AUD 8000\n");
    stream[third + 5] = 'O';
    fs::path in = write("corrupt.stream", stream);
    CommandResult r = run("--wav " + (dir_ / "corrupt.wav").string() + " " + in.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("malformed at byte offset " + std::to_string(third + 5) + ":"),
              std::string::npos)
        << r.out;
    // What came before the fault is still written.
    EXPECT_EQ(slurp(dir_ / "corrupt.wav").size(), 44u + 2 * 8000);
}

TEST_F(InspectCommand, RefusesBadUsage) {
    EXPECT_EQ(run("--size 10").status, 2);
    EXPECT_EQ(run("--frobnicate").status, 2);
    EXPECT_EQ(run((dir_ / "missing.stream").string()).status, 2);
    EXPECT_EQ(run("--help").status, 0);
}

}  // namespace
}  // namespace orv::inspect
