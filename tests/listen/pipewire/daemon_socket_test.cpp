// orv-listen speaks only to audio servers of its own user: pointed by PIPEWIRE_REMOTE (and
// then also by PULSE_SERVER) at sockets another user listens on, it sends them nothing,
// and the back-end choice goes on as when the server cannot be reached.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/process_table.h"
#include "tests/harness/desktop_session.h"
#include "tests/harness/foreign_listener.h"
#include "tests/harness/scratch_folder.h"
#include "tests/listen/listen_host.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kReplyBound = 40s;

// `env` with `name` set to `value`.
std::vector<std::string> withVariable(std::vector<std::string> env, const std::string& name,
                                      const std::string& value) {
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    env.push_back(name + "=" + value);
    return env;
}

TEST(DaemonSocket, ServersOfAnotherUserAreNeverSpokenTo) {
    if (getuid() != 0) {
        GTEST_SKIP() << "a listener of another user needs root to be made";
    }
    SessionOptions options;
    options.x11 = false;
    options.audio = true;
    std::string error;
    auto session = DesktopSession::start(options, &error);
    ASSERT_TRUE(session) << error;
    // A folder that user can bind in, short enough for socket paths.
    const auto scratch = ScratchFolder::make("orv-foreign");
    ASSERT_TRUE(scratch);
    const std::string& folder = scratch->path();
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    auto pipewire = ForeignListener::start(folder + "/pipewire-0", &error);
    ASSERT_TRUE(pipewire) << error;
    auto pulse = ForeignListener::start(folder + "/native", &error);
    ASSERT_TRUE(pulse) << error;
    auto showStderrOnFailure = [] {
        ListenHostEnd atEnd;
        atEnd.showStderr = [] { return ::testing::Test::HasFailure(); };
        return atEnd;
    };

    // Another user's PipeWire: the choice moves on to the PulseAudio server of the
    // session, as when the daemon does not answer.
    const auto env =
        withVariable(session->environment(), "PIPEWIRE_REMOTE", folder + "/pipewire-0");
    {
        auto listen = ListenHost::start(ORV_LISTEN_BINARY, env, showStderrOnFailure());
        ASSERT_TRUE(listen);
        EXPECT_TRUE(listen->waitForStderr("audio server: PulseAudio", kReplyBound));
        EXPECT_TRUE(listen->waitForStderr("not listened on by this user", 1s));
        auto probe = listen->command({{"cmd", "probe"}}, kReplyBound);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->value("permission", ""), "granted");
    }

    // And another user's PulseAudio server: none answers, PipeWire is kept, and a start
    // fails as without a daemon.
    {
        auto listen = ListenHost::start(
            ORV_LISTEN_BINARY, withVariable(env, "PULSE_SERVER", "unix:" + folder + "/native"),
            showStderrOnFailure());
        ASSERT_TRUE(listen);
        EXPECT_TRUE(listen->waitForStderr("no audio server answers; capturing through PipeWire",
                                          kReplyBound));
        // Probed again and again, it says why the daemon is out of reach once.
        for (int i = 0; i < 3; ++i) {
            auto probe = listen->command({{"cmd", "probe"}}, kReplyBound);
            ASSERT_TRUE(probe);
            EXPECT_EQ(probe->value("permission", ""), "denied");
        }
        const auto lines = listen->stderrLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.starts_with("[orv-listen] PipeWire: ") &&
                                           line.find("not listened on by this user") !=
                                               std::string::npos;
                                }),
                  1);
        const auto self = applicationIdOf(getpid());
        ASSERT_TRUE(self);
        auto denied = listen->command({{"cmd", "start"}, {"bundleId", *self}}, kReplyBound);
        ASSERT_TRUE(denied);
        EXPECT_EQ(denied->value("error", ""), "PERMISSION_DENIED") << denied->dump();
        const auto failed = listen->waitForStderr("startCapture failed: PipeWire", 1s);
        EXPECT_TRUE(failed && failed->find("not listened on by this user") != std::string::npos)
            << failed.value_or("no such line");
    }

    // Asking the kernel who listens is all either listener got.
    EXPECT_EQ(pipewire->bytesReceived(), 0u);
    EXPECT_EQ(pulse->bytesReceived(), 0u);
}

}  // namespace
}  // namespace orv::testing
