// The liveness watch of the Linux back end on real processes: a pidfd on the target
// reports the end of that process, zombie or reaped, and refuses to stand for a pid that
// is not the application it was asked for.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/process_table.h"
#include "listen/capture/procfs/process_running_applications.h"

namespace orv::listen::procfs {
namespace {

pid_t forkIdleChild() {
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) {
            pause();
        }
    }
    return pid;
}

TEST(ProcessWatch, EndsWithTheWatchedProcessOnly) {
    const std::optional<std::string> ownId = applicationIdOf(getpid());
    ASSERT_TRUE(ownId);
    ProcessRunningApplications applications;

    const pid_t child = forkIdleChild();
    ASSERT_GT(child, 0);
    auto watch = applications.watch(*ownId, child);
    ASSERT_NE(watch, nullptr) << "pidfd_open is missing on this kernel";
    EXPECT_FALSE(watch->hasEnded());
    EXPECT_FALSE(watch->hasEnded()) << "asking does not use the answer up";

    // A pid whose process is not the application asked for, and a pid of no process.
    auto stranger = applications.watch(*ownId + "-other", child);
    ASSERT_NE(stranger, nullptr);
    EXPECT_TRUE(stranger->hasEnded());
    auto nobody = applications.watch(*ownId, 0);
    ASSERT_NE(nobody, nullptr);
    EXPECT_TRUE(nobody->hasEnded());

    ASSERT_EQ(kill(child, SIGKILL), 0);
    // Waits for the exit without reaping: the child is a zombie now, and SIGKILL cannot
    // be held off, so the wait ends.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(watch->hasEnded()) << "a zombie has ended";
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(watch->hasEnded()) << "a reaped process has ended";

    // A watch taken after the end says so at once.
    auto late = applications.watch(*ownId, child);
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->hasEnded());
}

}  // namespace
}  // namespace orv::listen::procfs
