// The reader of files another process controls: what it refuses, and that it returns at
// once for each (a FIFO without a writer would block a plain open for ever).
#include "common/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace orv {
namespace {

using Outcome = SmallFileRead::Outcome;

class SmallFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orv-small-file-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(SmallFileTest, ReadsSmallRegularFilesAndRefusesEverythingElse) {
    constexpr std::size_t kLimit = 1000;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        Outcome outcome;
        std::string text;  // when read
        int error = 0;     // when the open failed
    };
    const std::vector<Case> cases = {
        {"small key file",
         [](const fs::path& p) { std::ofstream(p) << "[Application]\nname=a.b\n"; }, Outcome::read,
         "[Application]\nname=a.b\n", 0},
        {"empty file", [](const fs::path& p) { std::ofstream{p}; }, Outcome::read, "", 0},
        {"exactly the limit",
         [](const fs::path& p) { std::ofstream(p) << std::string(kLimit, 'x'); }, Outcome::read,
         std::string(kLimit, 'x'), 0},
        {"one byte over the limit",
         [](const fs::path& p) { std::ofstream(p) << std::string(kLimit + 1, 'x'); },
         Outcome::tooLarge, "", 0},
        // Sparse: 1 TiB of apparent size, nothing on disk.
        {"huge file",
         [](const fs::path& p) {
             std::ofstream file(p);
             fs::resize_file(p, 1ull << 40);
         },
         Outcome::tooLarge, "", 0},
        {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         Outcome::notRegular, "", 0},
        {"symbolic link to /dev/zero",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, Outcome::notRegular, "", 0},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, Outcome::notRegular, "",
         0},
        {"missing", [](const fs::path&) {}, Outcome::openFailed, "", ENOENT},
        {"below a regular file", [](const fs::path&) {}, Outcome::openFailed, "", ENOTDIR},
    };
    std::ofstream(dir_ / "plain") << "x";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path path =
            c.error == ENOTDIR ? dir_ / "plain" / "file" : dir_ / ("case-" + std::to_string(i));
        c.make(path);
        const SmallFileRead read = readSmallFile(path.string(), kLimit);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.text, c.text);
        if (c.outcome == Outcome::openFailed) {
            EXPECT_EQ(read.error, c.error);
        }
        EXPECT_EQ(smallFileText(path.string(), kLimit).has_value(), c.outcome == Outcome::read);
    }
}

// The process file system reports a size of 0 for its files: the limit holds on what the
// reads deliver, not on what fstat says.
TEST_F(SmallFileTest, ProcFilesAreReadAndTheLimitHoldsOnWhatArrives) {
    const std::optional<std::string> stat = smallFileText("/proc/self/stat");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->rfind(std::to_string(getpid()) + " (", 0), 0u) << *stat;

    const SmallFileRead maps = readSmallFile("/proc/self/maps");
    ASSERT_EQ(maps.outcome, Outcome::read);
    ASSERT_GT(maps.text.size(), 64u);
    EXPECT_EQ(readSmallFile("/proc/self/maps", maps.text.size() / 2).outcome, Outcome::tooLarge);
}

}  // namespace
}  // namespace orv
