// Pinned socket paths against real folders and sockets: what the rule accepts and
// refuses, and that a pinned path keeps reaching the socket it checked when the path it
// came from is made to name another.
#include "common/pinned_socket_path.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/unix_socket.h"
#include "tests/harness/scratch_folder.h"
#include "tests/harness/unix_listener.h"

namespace orv {
namespace {

constexpr uid_t kNobody = 65534;

class PinnedSocketPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = testing::ScratchFolder::make("orv-pin");
        ASSERT_TRUE(scratch_);
        root_ = scratch_->path();
    }
    void TearDown() override {
        for (int fd : fds_) {
            close(fd);
        }
    }

    // A listener of this user at `path`; its descriptor.
    int listenAt(const std::string& path) {
        const int fd = testing::listenUnixSocket(path);
        EXPECT_GE(fd, 0) << path;
        fds_.push_back(fd);
        return fd;
    }

    // Whether a connection waits on listener `fd` (taken and closed when it does).
    bool hasPendingConnection(int fd) {
        const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            return false;
        }
        close(accepted);
        return true;
    }

    std::unique_ptr<testing::ScratchFolder> scratch_;
    std::string root_;
    std::vector<int> fds_;
};

TEST_F(PinnedSocketPathTest, AcceptsOnlyWhatNoOtherUserCanSwap) {
    enum class Entry { socket, socketOfNobody, symlinkToSocket, file, missing };
    const struct {
        const char* name;
        mode_t folderMode;
        bool folderOfNobody;
        Entry entry;
        bool pinned;
    } cases[] = {
        {"own folder, 0700", 0700, false, Entry::socket, true},
        {"own folder, 0755", 0755, false, Entry::socket, true},
        {"sticky and open to all, own socket", 01777, false, Entry::socket, true},
        {"sticky and open to all, another user's socket", 01777, false, Entry::socketOfNobody,
         false},
        {"open to all, not sticky", 0777, false, Entry::socket, false},
        {"open to the group", 0770, false, Entry::socket, false},
        {"another user's folder", 0755, true, Entry::socket, false},
        {"a symbolic link to a socket", 0700, false, Entry::symlinkToSocket, false},
        {"a plain file", 0700, false, Entry::file, false},
        {"nothing there", 0700, false, Entry::missing, false},
    };
    const std::string target = root_ + "/target";
    ASSERT_TRUE(std::filesystem::create_directory(target));
    listenAt(target + "/socket");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool needsRoot = c.folderOfNobody || c.entry == Entry::socketOfNobody;
        if (needsRoot && getuid() != 0) {
            continue;  // another user's file needs root to be made
        }
        const std::string folder = root_ + "/case" + std::to_string(index++);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::string path = folder + "/native";
        switch (c.entry) {
            case Entry::socket:
            case Entry::socketOfNobody:
                listenAt(path);
                break;
            case Entry::symlinkToSocket:
                std::filesystem::create_symlink(target + "/socket", path);
                break;
            case Entry::file:
                std::ofstream(path) << "not a socket";
                break;
            case Entry::missing:
                break;
        }
        if (c.entry == Entry::socketOfNobody) {
            ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
        }
        if (c.folderOfNobody) {
            ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        std::string why;
        const auto pinned = PinnedSocketPath::pin(path, &why);
        EXPECT_EQ(pinned.has_value(), c.pinned) << why;
        if (pinned) {
            const int fd = connectUnixSocket(pinned->path(), SocketMode::nonBlocking);
            EXPECT_GE(fd, 0) << "the pinned path " << pinned->path() << " reaches nothing";
            if (fd >= 0) {
                close(fd);
            }
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
    for (const char* relative : {"native", "", "/"}) {
        EXPECT_FALSE(PinnedSocketPath::pin(relative)) << relative;
    }
}

// The folder is renamed and a new one with another listener put in its place: the path
// pinned before still reaches the listener it was checked against, as long as it lives.
TEST_F(PinnedSocketPathTest, KeepsReachingTheSocketItCheckedWhenThePathIsSwapped) {
    const std::string folder = root_ + "/pulse";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const int checked = listenAt(folder + "/native");
    auto pinned = PinnedSocketPath::pin(folder + "/native");
    ASSERT_TRUE(pinned);

    std::filesystem::rename(folder, root_ + "/moved");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const int swapped = listenAt(folder + "/native");

    const int fd = connectUnixSocket(pinned->path(), SocketMode::nonBlocking);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(hasPendingConnection(checked));
    EXPECT_FALSE(hasPendingConnection(swapped));

    // Moved, the path still names the same folder; gone, it names nothing.
    PinnedSocketPath moved = std::move(*pinned);
    const std::string path = moved.path();
    const int again = connectUnixSocket(path, SocketMode::nonBlocking);
    EXPECT_GE(again, 0);
    if (again >= 0) {
        close(again);
    }
    pinned.reset();
    { PinnedSocketPath dropped = std::move(moved); }
    EXPECT_LT(connectUnixSocket(path, SocketMode::nonBlocking), 0);
}

}  // namespace
}  // namespace orv
