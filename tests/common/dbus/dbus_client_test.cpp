// Whom a D-Bus connection is kept with, and how long it may take: the bus address names
// a socket, and the kernel says who listens on it. A listener of another user (a child
// that drops to uid 65534 before it listens) is left at once; one of this user that
// accepts and never answers is given up after the time-out.
#include "common/dbus/dbus_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness/foreign_listener.h"
#include "tests/harness/scratch_folder.h"
#include "tests/harness/unix_listener.h"

namespace orv::dbus {
namespace {

using testing::ForeignListener;

// Both ways a connection is made, to a bus and to an application's own socket.
using Connect = Connection (*)(const std::string&, int);
const Connect kEachConnect[] = {&DbusClient::connect, &DbusClient::connectPeer};

TEST(DbusPeer, AListenerOfAnotherUserIsNotSpokenTo) {
    if (getuid() != 0) {
        GTEST_SKIP() << "a listener of another user needs root to be made";
    }
    const auto scratch = testing::ScratchFolder::make("orv-dbus-peer");
    ASSERT_TRUE(scratch);
    const std::string& folder = scratch->path();
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    std::string error;
    auto foreign = ForeignListener::start(folder + "/bus", &error);
    ASSERT_TRUE(foreign) << error;

    for (const Connect connect : kEachConnect) {
        Connection connection = connect("unix:path=" + folder + "/bus", 2000);
        EXPECT_FALSE(connection.client);
        EXPECT_EQ(connection.error, "the bus is not listened on by this user");
    }
    const auto received = foreign->bytesReceived();
    ASSERT_TRUE(received);
    // libdbus sends its credentials byte as it connects; no authentication, no call.
    EXPECT_LE(*received, 1u);
}

TEST(DbusPeer, AListenerThatNeverAnswersIsGivenUpInTime) {
    const auto scratch = testing::ScratchFolder::make("orv-dbus-mute");
    ASSERT_TRUE(scratch);
    const std::string& folder = scratch->path();
    const int listener = testing::listenUnixSocket(folder + "/bus");
    ASSERT_GE(listener, 0);
    for (const Connect connect : kEachConnect) {
        Connection connection = connect("unix:path=" + folder + "/bus", 300);
        EXPECT_FALSE(connection.client);
        EXPECT_EQ(connection.error, "the bus did not answer");
    }
    close(listener);
}

}  // namespace
}  // namespace orv::dbus
