// Another user's process carrying an application's identifier, started before it so that
// its pid is the lower one. Neither program takes it for the application: while only it
// runs, "start" answers APP_NOT_RUNNING and "axSnapshot" finds no application; once our
// own fixture runs under the same identifier, "axSnapshot" lists the fixture's window
// (the lookup would otherwise try the lower pid first and find nothing on our bus).
// Running a process as another user takes root; elsewhere the test is skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/actuate/atspi/ax_session.h"
#include "tests/harness/child_process.h"
#include "tests/harness/desktop_session.h"

namespace fs = std::filesystem;

namespace orv::reliability {
namespace {

using namespace std::chrono_literals;
using orv::testing::DesktopSession;
using orv::testing::SessionOptions;

constexpr uid_t kNobody = 65534;
// A bound against hanging the suite: far above what an answer takes.
constexpr auto kRunLimit = 60s;

// The real uid of a process and the target of its executable link, as the kernel says.
bool runsAs(pid_t pid, uid_t uid, const fs::path& executable) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::error_code ec;
    if (fs::read_symlink(dir + "/exe", ec) != executable || ec) {
        return false;
    }
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            return std::stoul(line.substr(4)) == uid;
        }
    }
    return false;
}

// A copy of sleep named `applicationId`, run as nobody; stopped by its pid.
class OtherUsersProcess {
  public:
    explicit OtherUsersProcess(const std::string& applicationId) {
        // A folder of its own that nobody may enter and execute from.
        dir_ = fs::temp_directory_path() / ("orv-ou-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms(0755));
        const fs::path copy = dir_ / applicationId;
        fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms(0755));
        orv::testing::ChildOptions options;
        options.pipeStdio = false;
        process_ = orv::testing::forkChild(
            [copy] {
                if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                    setresuid(kNobody, kNobody, kNobody) != 0) {
                    return 126;
                }
                execl(copy.c_str(), copy.c_str(), "600", static_cast<char*>(nullptr));
                return 127;
            },
            options);
        if (!process_) {
            error_ = "cannot fork";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline && !process_->waitExit(0ms, &status)) {
            if (runsAs(process_->pid, kNobody, copy)) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        error_ = "the other user's process did not come up";
    }
    ~OtherUsersProcess() {
        process_.reset();  // killed and reaped by its pid
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return process_->pid; }

  private:
    fs::path dir_;
    std::unique_ptr<orv::testing::ChildProcess> process_;
    bool ready_ = false;
    std::string error_;
};

// The one reply of orv-listen to "start" for `applicationId`.
std::optional<Json> startReply(const DesktopSession& session, const std::string& applicationId) {
    auto child = orv::testing::spawn({ORV_LISTEN_BINARY}, session.environment());
    if (!child) {
        ADD_FAILURE() << "cannot start orv-listen";
        return std::nullopt;
    }
    orv::testing::RunOptions options;
    options.input = Json{{"cmd", "start"}, {"id", 1}, {"bundleId", applicationId}}.dump() + "\n";
    options.limit = kRunLimit;
    options.closeInputWhen = [](const orv::testing::ChildProcess& c) {
        return orv::testing::hasLineWith(c.out, "\"id\":1");
    };
    const orv::testing::ChildRun run = orv::testing::runToEnd(*child, options);
    EXPECT_FALSE(run.timedOut) << "orv-listen did not answer";
    const std::vector<std::string> replies = orv::testing::splitLines(run.output);
    if (replies.size() != 1) {
        ADD_FAILURE() << "replies: " << run.output;
        return std::nullopt;
    }
    return parseObject(replies[0]);
}

TEST(OtherUser, AnotherUsersProcessIsNeverTheApplication) {
    if (getuid() != 0) {
        GTEST_SKIP() << "running a process as another user takes root";
    }
    std::string error;
    auto session = DesktopSession::start(
        SessionOptions{.x11 = true, .dbus = true, .accessibility = true}, &error);
    ASSERT_TRUE(session) << error;
    const std::string id = "orv-ou-meet-" + std::to_string(getpid());
    OtherUsersProcess theirs(id);
    ASSERT_TRUE(theirs.ready()) << theirs.error();

    const Json notRunning = {
        {"id", 1}, {"ok", false}, {"error", "APP_NOT_RUNNING"}, {"detail", id}};
    EXPECT_EQ(startReply(*session, id), notRunning);
    auto actuate = orv::testing::Actuate::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    std::optional<Json> none = actuate->ask({{"cmd", "axSnapshot"}, {"bundleId", id}}, kRunLimit);
    ASSERT_TRUE(none) << "orv-actuate did not answer";
    EXPECT_EQ(none->value("error", ""), "no running application with bundle id " + id)
        << none->dump();

    auto ours = orv::testing::startFixture(*session, "buttons", id, &error);
    ASSERT_TRUE(ours) << error;
    if (ours->pid < theirs.pid()) {
        GTEST_SKIP() << "pids wrapped: our fixture " << ours->pid << " is below theirs "
                     << theirs.pid();
    }
    std::optional<Json> listed = actuate->snapshotWhenListed(id);
    ASSERT_TRUE(listed) << "orv-actuate did not answer";
    EXPECT_EQ(listed->value("ok", false), true) << listed->dump();
    EXPECT_FALSE(listed->value("elements", Json::array()).empty()) << listed->dump();
}

}  // namespace
}  // namespace orv::reliability
