// What the capture makes of the daemon's word and of its own ports: which core errors end
// the connection, and how links are spread over the capture node's input ports.
#include <errno.h>
#include <gtest/gtest.h>

#include "listen/capture/pipewire/input_port_pool.h"
#include "listen/capture/pipewire/pipewire_error.h"

namespace orv::listen::pipewire {
namespace {

TEST(CoreError, OnlyTheConnectionFailingEndsIt) {
    struct Case {
        const char* what;
        std::uint32_t id;
        int res;
        bool ends;
    };
    const Case cases[] = {
        {"connection lost", 0, -EPIPE, true},
        {"protocol error on the core", 0, -EPROTO, true},
        {"access refused", 0, -EACCES, true},
        {"invalid message on the core", 0, -EINVAL, true},
        {"unknown resource: an object of ours already gone", 0, -ENOENT, false},
        {"a refused link", 42, -EINVAL, false},
        {"a link's node vanished", 42, -ENOENT, false},
        {"an error on another object, even a broken pipe", 7, -EPIPE, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coreErrorEndsConnection(c.id, c.res), c.ends) << c.what;
    }
}

TEST(InputPortPool, LinksSpreadOverPortsOfTheirSideUpToTheLimit) {
    InputPortPool pool(2);
    EXPECT_FALSE(pool.hasBothSides());
    EXPECT_EQ(pool.take(PortSide::left), std::nullopt);
    pool.addPort(PortSide::left, 10);
    EXPECT_FALSE(pool.hasBothSides());
    pool.addPort(PortSide::right, 11);
    EXPECT_TRUE(pool.hasBothSides());

    EXPECT_EQ(pool.take(PortSide::left), 10u);
    EXPECT_EQ(pool.take(PortSide::left), 10u);
    EXPECT_EQ(pool.take(PortSide::left), std::nullopt) << "a full port takes no more";
    EXPECT_EQ(pool.take(PortSide::right), 11u) << "the other side has its own room";

    // A second pair: new links go there, the fewest-linked port first.
    EXPECT_TRUE(pool.addPort(PortSide::left, 20));
    EXPECT_TRUE(pool.addPort(PortSide::right, 21));
    EXPECT_FALSE(pool.addPort(PortSide::left, 20)) << "seen twice, counted once";
    EXPECT_EQ(pool.portCount(), 4u);
    EXPECT_EQ(pool.take(PortSide::right), 21u);
    EXPECT_EQ(pool.take(PortSide::left), 20u);
    EXPECT_EQ(pool.take(PortSide::left), 20u);
    EXPECT_EQ(pool.take(PortSide::left), std::nullopt);

    // A link that goes frees its place, once.
    pool.release(10);
    pool.release(99);  // not ours
    EXPECT_EQ(pool.linksInto(10), 1u);
    EXPECT_EQ(pool.take(PortSide::left), 10u);
    pool.release(11);
    pool.release(11);
    pool.release(11);
    EXPECT_EQ(pool.linksInto(11), 0u);
}

}  // namespace
}  // namespace orv::listen::pipewire
