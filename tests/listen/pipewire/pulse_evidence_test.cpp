// The kernel's evidence about a PulseAudio server socket, read from the real socket table
// and /proc: this test process plays both the server (it listens and accepts) and the
// client whose connections are counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "listen/capture/procfs/process_descriptors.h"
#include "listen/capture/procfs/pulse_bridge.h"
#include "listen/capture/procfs/unix_socket_peers.h"

namespace orv::listen::procfs {
namespace {

class UnixSockets : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/orv-pulse-evidence-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/native";
        listener_ = listenOn(path_);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override {
        for (int fd : open_) {
            close(fd);
        }
        std::filesystem::remove_all(folder_);
    }

    int keep(int fd) {
        if (fd >= 0) {
            open_.push_back(fd);
        }
        return fd;
    }
    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        return address;
    }
    int listenOn(const std::string& path) {
        int fd = keep(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = addressOf(path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 8) != 0) {
            return -1;
        }
        return fd;
    }
    int connectTo(const std::string& path) {
        int fd = keep(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = addressOf(path);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
    }
    static std::uint32_t inodeOf(int fd) {
        struct stat info {};
        fstat(fd, &info);
        return static_cast<std::uint32_t>(info.st_ino);
    }
    std::size_t connectionsCounted() {
        const std::int32_t self = getpid();
        auto evidence = gatherOwnerEvidence(ClientClaims{1, self, self, std::nullopt}, {path_});
        EXPECT_TRUE(evidence.checkedIsBridge);
        EXPECT_TRUE(evidence.claimed);
        return evidence.claimed ? evidence.claimed->bridgeConnections : 0;
    }

    std::string folder_, path_;
    int listener_ = -1;
    std::vector<int> open_;
};

TEST_F(UnixSockets, TheTableShowsListenerAcceptedEndAndPeer) {
    int client = connectTo(path_);
    ASSERT_GE(client, 0);
    int accepted = keep(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted, 0);

    auto table = readUnixSockets(std::chrono::seconds(2));
    ASSERT_EQ(table.error, "");
    auto find = [&](std::uint32_t inode) {
        return std::find_if(table.sockets.begin(), table.sockets.end(),
                            [&](const UnixSocket& s) { return s.inode == inode; });
    };
    auto listening = find(inodeOf(listener_));
    ASSERT_NE(listening, table.sockets.end());
    EXPECT_EQ(listening->state, UnixSocketState::Listening);
    EXPECT_EQ(listening->name, path_);
    auto server = find(inodeOf(accepted));
    ASSERT_NE(server, table.sockets.end());
    EXPECT_EQ(server->state, UnixSocketState::Connected);
    EXPECT_EQ(server->name, path_);  // an accepted socket carries its listener's name
    EXPECT_EQ(server->peer, inodeOf(client));
    auto clientEnd = find(inodeOf(client));
    ASSERT_NE(clientEnd, table.sockets.end());
    EXPECT_EQ(clientEnd->name, "");
    EXPECT_EQ(clientEnd->peer, inodeOf(accepted));

    auto self = readProcessRecord(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->uid, geteuid());
    EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe").filename());
    for (int fd : {listener_, client, accepted}) {
        EXPECT_TRUE(
            std::binary_search(self->socketInodes.begin(), self->socketInodes.end(), inodeOf(fd)));
    }
    EXPECT_FALSE(readProcessRecord(0));
}

// Only connections the server process has accepted on the server's path count.
TEST_F(UnixSockets, OnlyAcceptedConnectionsToTheServerPathCount) {
    EXPECT_FALSE(servesPulseSocket(getpid(), {folder_ + "/elsewhere"}));
    EXPECT_TRUE(servesPulseSocket(getpid(), {path_}));
    EXPECT_EQ(connectionsCounted(), 0u);

    int first = connectTo(path_);
    ASSERT_GE(keep(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)), 0);
    ASSERT_GE(connectTo(path_), 0);
    ASSERT_GE(keep(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)), 0);
    EXPECT_EQ(connectionsCounted(), 2u);

    ASSERT_GE(connectTo(path_), 0);  // waits in the backlog: nobody holds its other end yet
    int other = listenOn(folder_ + "/other");
    ASSERT_GE(other, 0);
    ASSERT_GE(connectTo(folder_ + "/other"), 0);
    ASSERT_GE(keep(accept4(other, nullptr, nullptr, SOCK_CLOEXEC)), 0);
    EXPECT_EQ(connectionsCounted(), 2u);

    open_.erase(std::find(open_.begin(), open_.end(), first));
    close(first);
    EXPECT_EQ(connectionsCounted(), 1u);

    // A process that does not hold the listening socket is no server.
    EXPECT_FALSE(servesPulseSocket(getppid(), {path_}));
}

// The server's pid is what the kernel says of the listening end of a connection of our
// own, and only a process that holds the listener counts.
TEST_F(UnixSockets, TheServerIsThePeerOfAConnectionToItsSocket) {
    EXPECT_EQ(pulseServerPid({path_}), getpid());
    EXPECT_EQ(pulseServerPid({folder_ + "/elsewhere", path_}), getpid());
    EXPECT_EQ(pulseServerPid({folder_ + "/elsewhere"}), std::nullopt);
    // A socket file nobody listens on any more.
    close(listener_);
    open_.erase(std::find(open_.begin(), open_.end(), listener_));
    EXPECT_EQ(pulseServerPid({path_}), std::nullopt);
}

}  // namespace
}  // namespace orv::listen::procfs
