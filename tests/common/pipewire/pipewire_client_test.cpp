// The rule that picks the PipeWire daemon's socket, against real sockets in a private
// folder: a listener of this user is connected to, wherever the environment names it by
// a form the rule accepts; another user's listener, the other forms, and sockets that
// are missing, not sockets, or never accept are not, and nothing blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/pipewire/pipewire_client.h"
#include "common/unix_socket.h"
#include "tests/harness/child_process.h"
#include "tests/harness/foreign_listener.h"
#include "tests/harness/unix_listener.h"

namespace orv::pipewire {
namespace {

using namespace std::chrono_literals;
using testing::ForeignListener;

class DaemonSocket : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getuid() != 0) {
            GTEST_SKIP() << "a listener of another user needs root to be made";
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv-pw-socket-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        foreignFolder_ = folder_ + "/foreign";
        ASSERT_TRUE(std::filesystem::create_directories(folder_ + "/elsewhere"));
        ASSERT_TRUE(std::filesystem::create_directories(folder_ + "/sub"));
        ASSERT_TRUE(std::filesystem::create_directory(foreignFolder_));
        // The listener of another user reaches its folder and binds in it.
        ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
        ASSERT_EQ(chmod(foreignFolder_.c_str(), 0777), 0);
    }
    void TearDown() override {
        for (int fd : fds_) {
            close(fd);
        }
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // A listener of this user at `path`, with room for `backlog` pending connections.
    void listenOwn(const std::string& path, int backlog = 8) {
        const int fd = testing::listenUnixSocket(path, backlog);
        ASSERT_GE(fd, 0) << path;
        fds_.push_back(fd);
    }

    void listenForeign(const std::string& path) {
        std::string error;
        foreign_.push_back(ForeignListener::start(path, &error));
        ASSERT_TRUE(foreign_.back()) << error;
    }

    std::string folder_, foreignFolder_;
    std::vector<int> fds_;
    std::vector<std::unique_ptr<ForeignListener>> foreign_;
};

TEST_F(DaemonSocket, OnlyAListenerOfThisUserNamedByAnAcceptedFormIsConnected) {
    ASSERT_NO_FATAL_FAILURE(listenOwn(folder_ + "/pipewire-0"));
    ASSERT_NO_FATAL_FAILURE(listenOwn(folder_ + "/orv-own"));
    ASSERT_NO_FATAL_FAILURE(listenOwn(folder_ + "/elsewhere/daemon"));
    ASSERT_NO_FATAL_FAILURE(listenOwn(folder_ + "/sub/pipewire-0"));
    ASSERT_NO_FATAL_FAILURE(listenForeign(foreignFolder_ + "/pipewire-0"));
    { std::ofstream(folder_ + "/not-a-socket") << "x"; }

    struct Case {
        const char* what;
        DaemonEnvironment environment;
        bool connects;
        const char* reason;  // part of the refusal
    };
    const std::string& f = folder_;
    const Case cases[] = {
        {"the default name in PIPEWIRE_RUNTIME_DIR", {f, "/nonexistent", ""}, true, ""},
        {"a plain name in XDG_RUNTIME_DIR", {"", f, "orv-own"}, true, ""},
        {"an absolute path elsewhere", {"", "", f + "/elsewhere/daemon"}, true, ""},
        {"another user's listener at the default name",
         {foreignFolder_, "", ""},
         false,
         "not listened on by this user"},
        {"another user's listener by absolute path",
         {f, "", foreignFolder_ + "/pipewire-0"},
         false,
         "not listened on by this user"},
        {"a relative path (a listener of ours lies there)",
         {f, "", "sub/pipewire-0"},
         false,
         "PIPEWIRE_REMOTE"},
        {"another transport", {f, "", "tcp:127.0.0.1:4713"}, false, "PIPEWIRE_REMOTE"},
        {"a list of names", {f, "", "[pipewire-0]"}, false, "PIPEWIRE_REMOTE"},
        {"a relative runtime folder", {"relative", "", ""}, false, "runtime folder"},
        {"no runtime folder", {"", "", ""}, false, "runtime folder"},
        {"a file that is no socket", {f, "", "not-a-socket"}, false, "cannot connect"},
        {"a missing socket", {f, "", "missing"}, false, "cannot connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const int fd = connectOwnDaemonSocket(c.environment, &why);
        if (c.connects) {
            ASSERT_GE(fd, 0) << why;
            fds_.push_back(fd);
            // As libpipewire makes its own socket: it never waits on it.
            EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
            ASSERT_TRUE(peerCredentials(fd));
            EXPECT_EQ(peerCredentials(fd)->uid, getuid());
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
    }
    // Asking the kernel who listens is all another user's listener got.
    EXPECT_EQ(foreign_.front()->bytesReceived(), 0u);
}

// A listener whose backlog is full never accepts: the connect fails at once instead of
// waiting for it. Run in a child of its own, so that a connect that blocks ends the
// test instead of hanging it.
TEST_F(DaemonSocket, AListenerThatNeverAcceptsDoesNotBlock) {
    ASSERT_NO_FATAL_FAILURE(listenOwn(folder_ + "/pipewire-0", 0));
    // Filled by connections of the test's own that cannot wait.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (folder_ + "/pipewire-0").copy(address.sun_path, sizeof address.sun_path - 1);
    int queued = 0;
    for (; queued < 1000; ++queued) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        fds_.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << "the listener refused otherwise than by a full backlog";
            break;
        }
    }
    ASSERT_LT(queued, 1000) << "the backlog never filled";
    const DaemonEnvironment environment{folder_, "", ""};
    auto child = testing::forkChild(
        [&] { return connectOwnDaemonSocket(environment) == -1 ? 0 : 1; }, {false, false, {}});
    ASSERT_TRUE(child);
    int status = 0;
    ASSERT_TRUE(child->waitExit(10s, &status)) << "the connect blocked";
    EXPECT_EQ(testing::exitCode(status), 0) << "a listener that never accepts was connected";
}

}  // namespace
}  // namespace orv::pipewire
