// A process whose owner filled its root with traps, made the way any user can: a private
// user and mount namespace (unshare -Ur -m), a tmpfs as the new root with /usr bound in,
// and in place of the Flatpak key file /.flatpak-info a FIFO that no one writes (a plain
// open blocks for ever) or a link to /dev/zero (a plain read never ends). Both programs
// list every process of ours, this one too, on "start" and "axSnapshot": each still
// answers, and answers again, while the trap runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "actuate/accessibility/ax_commands.h"
#include "tests/actuate/atspi/ax_session.h"
#include "tests/harness/child_process.h"
#include "tests/harness/desktop_session.h"

namespace fs = std::filesystem;

namespace orv::reliability {
namespace {

using namespace std::chrono_literals;

// Runs `argv` with exactly `env`, writing all of `input` at once; standard input closes
// once a whole line containing `lastReply` has arrived.
orv::testing::ChildRun runUntilReply(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env, const std::string& input,
                                     const std::string& lastReply, std::chrono::seconds limit) {
    auto child = orv::testing::spawn(argv, env);
    if (!child) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {};
    }
    orv::testing::RunOptions options;
    options.input = input;
    options.limit = limit;
    options.closeInputWhen = [&](const orv::testing::ChildProcess& c) {
        return orv::testing::hasLineWith(c.out, lastReply);
    };
    return orv::testing::runToEnd(*child, options);
}
using orv::testing::DesktopSession;
using orv::testing::SessionOptions;

// A bound against hanging the suite: far above what an answer takes.
constexpr auto kRunLimit = 60s;

struct Trap {
    const char* name;
    const char* make;  // shell command creating "$d/.flatpak-info"
    mode_t type;       // what the file is seen as from outside
};

const Trap kTraps[] = {
    {"FIFO", "mkfifo \"$d/.flatpak-info\"", S_IFIFO},
    {"link to /dev/zero", "ln -s /dev/zero \"$d/.flatpak-info\"", S_IFCHR},
};

// The trapped process, a sleep inside its own root; stopped by its pid.
class TrappedProcess {
  public:
    TrappedProcess(const DesktopSession& session, const Trap& trap) {
        root_ = fs::path(session.directory()) / ("trap-root-" + std::to_string(counter_++));
        fs::create_directories(root_);
        const std::string script =
            std::string("d=$1; mount -t tmpfs none \"$d\" && mkdir \"$d/usr\" && ") +
            "mount --rbind /usr \"$d/usr\" && ln -s usr/bin \"$d/bin\" && " +
            "ln -s usr/lib \"$d/lib\" && ln -s usr/lib64 \"$d/lib64\" && " + trap.make +
            " && exec chroot \"$d\" /bin/sleep 600";
        process_ =
            orv::testing::spawn({"unshare", "-Ur", "-m", "sh", "-c", script, "sh", root_.string()},
                                session.environment(), /*pipeStdio=*/false);
        if (!process_) {
            error_ = "unshare cannot be started";
            return;
        }
        // Ready once the trap is in place inside its root.
        const std::string inside = "/proc/" + std::to_string(process_->pid) + "/root/.flatpak-info";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline && !process_->waitExit(0ms, &status)) {
            // stat() follows the link but opens nothing.
            struct stat info {};
            if (::stat(inside.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == trap.type) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        error_ = "the trapped process did not come up (user namespaces off?)";
    }

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

  private:
    static inline int counter_ = 0;
    fs::path root_;
    std::unique_ptr<orv::testing::ChildProcess> process_;
    bool ready_ = false;
    std::string error_;
};

TEST(HostileRoot, BothProgramsAnswerWhileAProcessRootHoldsATrap) {
    std::string error;
    auto session = DesktopSession::start(
        SessionOptions{.x11 = false, .dbus = true, .accessibility = true}, &error);
    ASSERT_TRUE(session) << error;
    for (const Trap& trap : kTraps) {
        SCOPED_TRACE(trap.name);
        TrappedProcess trapped(*session, trap);
        if (!trapped.ready()) {
            GTEST_SKIP() << trapped.error();
        }

        const std::string missing = "orv-no-such-application";
        const std::string start =
            Json{{"cmd", "start"}, {"id", 1}, {"bundleId", missing}}.dump() + "\n";
        const Json startReply = {
            {"id", 1}, {"ok", false}, {"error", "APP_NOT_RUNNING"}, {"detail", missing}};
        // "start" lists the processes; "probe" after it shows the reader is still there.
        const orv::testing::ChildRun listen =
            runUntilReply({ORV_LISTEN_BINARY}, session->environment(),
                          start + start + "{\"cmd\":\"probe\",\"id\":2}\n", "\"id\":2", kRunLimit);
        EXPECT_FALSE(listen.timedOut) << "orv-listen did not answer";
        EXPECT_TRUE(listen.exited) << "ended by signal " << listen.signal;
        const std::vector<std::string> replies = orv::testing::splitLines(listen.output);
        ASSERT_EQ(replies.size(), 3u) << listen.output;
        EXPECT_EQ(parseObject(replies[0]), startReply);
        EXPECT_EQ(parseObject(replies[1]), startReply);
        EXPECT_EQ(parseObject(replies[2]).value_or(Json()).value("id", 0), 2);

        auto actuate = orv::testing::Actuate::start(session->environment(), &error);
        ASSERT_TRUE(actuate) << error;
        for (int round = 0; round < 2; ++round) {
            std::optional<Json> reply =
                actuate->ask({{"cmd", "axSnapshot"}, {"bundleId", missing}}, kRunLimit);
            ASSERT_TRUE(reply) << "orv-actuate did not answer";
            EXPECT_EQ(reply->value("error", ""), "no running application with bundle id " + missing)
                << reply->dump();
        }
        std::optional<Json> ping = actuate->ask({{"cmd", "ping"}}, kRunLimit);
        ASSERT_TRUE(ping) << "orv-actuate is gone";
        EXPECT_EQ(ping->value("ok", false), true);
    }
}

}  // namespace
}  // namespace orv::reliability
