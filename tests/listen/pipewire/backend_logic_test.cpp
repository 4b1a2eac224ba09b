// The pure pieces of the PipeWire back end: channel routing, whose stream a client's is,
// the real-time sample ring, the sample buffers it becomes, and the shareable content
// composed from the process table and the X server.
#include <gtest/gtest.h>

#include "listen/capture/mono_float.h"
#include "listen/capture/pipewire/channel_route.h"
#include "listen/capture/pipewire/sample_poster.h"
#include "listen/capture/pipewire/sample_ring.h"
#include "listen/capture/procfs/pulse_bridge.h"
#include "listen/capture/procfs/shareable_content.h"
#include "listen/capture/procfs/stream_owner.h"

namespace orv::listen::pipewire {
namespace {
using namespace ::orv::listen::procfs;

TEST(ChannelRoute, PositionsFeedTheirSide) {
    struct Case {
        const char* position;
        bool left, right;
    };
    const Case cases[] = {
        {"MONO", true, true}, {"FC", true, true},  {"RC", true, true},    {"AUX0", true, true},
        {"FL", true, false},  {"RL", true, false}, {"SL", true, false},   {"FLC", true, false},
        {"TFL", true, false}, {"FR", false, true}, {"RR", false, true},   {"FRC", false, true},
        {"SR", false, true},  {"TRC", true, true}, {"LFE", false, false}, {"LFE2", false, false},
        {"", true, true},
    };
    for (const auto& c : cases) {
        auto route = routeForChannel(c.position);
        EXPECT_EQ(route.left, c.left) << c.position;
        EXPECT_EQ(route.right, c.right) << c.position;
    }
}

// The owner rule over records of what clients claim and what the kernel says. The bridge
// is pid 50; the claimed process 200 runs "player" as the bridge's user.
TEST(StreamOwner, ChecksWhatTheKernelBacks) {
    constexpr std::int32_t kBridge = 50, kTarget = 200;
    const ClaimedProcess player{1000, "player", "player", 1};
    auto bridgeEvidence = [&](std::optional<ClaimedProcess> claimed) {
        return OwnerEvidence{true, 1000, claimed};
    };
    auto withConnections = [&](std::size_t n) {
        ClaimedProcess p = player;
        p.bridgeConnections = n;
        return p;
    };
    const ClientClaims honest{7, kBridge, kTarget, "player"};
    const ClientClaims rider{8, kBridge, kTarget, "player"};
    const ClientClaims otherBinary{7, kBridge, kTarget, "impostor"};
    struct Case {
        const char* what;
        ClientClaims client;
        std::vector<ClientClaims> clients;
        OwnerEvidence evidence;
        std::optional<std::int32_t> owner;
    };
    const std::vector<Case> cases = {
        {"a native client is its checked pid, whatever it claims",
         {1, 100, kTarget, "pipewire"},
         {},
         OwnerEvidence{},
         100},
        {"a native client without a checked pid is nobody's",
         {1, std::nullopt, kTarget, "player"},
         {},
         OwnerEvidence{},
         std::nullopt},
        {"a bridge client backed by one connection",
         honest,
         {honest},
         bridgeEvidence(player),
         kTarget},
        {"no binary claimed",
         {7, kBridge, kTarget, std::nullopt},
         {},
         bridgeEvidence(player),
         kTarget},
        {"the binary matches the command name when the executable is unreadable",
         {7, kBridge, kTarget, "player-with-a-long-name"},
         {},
         bridgeEvidence(ClaimedProcess{1000, "", "player-with-a-l", 1}),
         kTarget},
        {"a bridge client that claims no pid",
         {7, kBridge, std::nullopt, "player"},
         {},
         bridgeEvidence(std::nullopt),
         std::nullopt},
        {"a bridge client that claims the bridge",
         {7, kBridge, kBridge, "pipewire"},
         {},
         bridgeEvidence(ClaimedProcess{1000, "pipewire", "pipewire-pulse", 3}),
         std::nullopt},
        {"the claimed process cannot be read",
         honest,
         {},
         bridgeEvidence(std::nullopt),
         std::nullopt},
        {"the claimed process runs as another user",
         honest,
         {},
         bridgeEvidence(ClaimedProcess{0, "player", "player", 1}),
         std::nullopt},
        {"the claimed process runs another binary",
         otherBinary,
         {},
         bridgeEvidence(player),
         std::nullopt},
        {"the claimed process holds no connection to the bridge",
         honest,
         {},
         bridgeEvidence(withConnections(0)),
         std::nullopt},
        {"a second claim on one connection: the rider",
         rider,
         {honest, rider},
         bridgeEvidence(player),
         std::nullopt},
        {"a second claim on one connection: the honest one",
         honest,
         {honest, rider},
         bridgeEvidence(player),
         std::nullopt},
        {"two claims on two connections",
         rider,
         {honest, rider},
         bridgeEvidence(withConnections(2)),
         kTarget},
        {"a native client's claim is no claim on the bridge's connections",
         honest,
         {honest, {9, 300, kTarget, "player"}},
         bridgeEvidence(player),
         kTarget},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(streamOwnerPid(c.client, c.clients, c.evidence), c.owner) << c.what;
    }

    EXPECT_EQ(parsePidProperty("4242"), 4242);
    EXPECT_EQ(parsePidProperty(nullptr), std::nullopt);
    EXPECT_EQ(parsePidProperty("0"), std::nullopt);
    EXPECT_EQ(parsePidProperty("-3"), std::nullopt);
    EXPECT_EQ(parsePidProperty("12x"), std::nullopt);
    EXPECT_EQ(parsePidProperty(""), std::nullopt);
}

TEST(StreamOwner, PulseSocketPathsFromTheEnvironment) {
    using Paths = std::vector<std::string>;
    EXPECT_EQ(pulseSocketPaths("unix:/run/a/native", "/run/user/1"), Paths{"/run/a/native"});
    EXPECT_EQ(pulseSocketPaths("tcp:host:4713 unix:/s /t", nullptr), (Paths{"/s", "/t"}));
    EXPECT_EQ(pulseSocketPaths("tcp:host:4713", "/run/user/1"), Paths{});
    EXPECT_EQ(pulseSocketPaths(nullptr, "/run/user/1"), Paths{"/run/user/1/pulse/native"});
    EXPECT_EQ(pulseSocketPaths(nullptr, "relative"), Paths{});
    EXPECT_EQ(pulseSocketPaths(nullptr, nullptr), Paths{});
}

TEST(SampleRing, BlocksComeOutInOrderAndOverflowIsCounted) {
    SampleRing ring(64);  // 64 floats: one header and 31 frames of two channels at most
    const float left[4] = {1, 2, 3, 4};
    const float right[4] = {-1, -2, -3, -4};
    SampleRing::Block block;
    // Many rounds, so that the indices wrap around the ring several times.
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(ring.push(4, 48000, left, right));
        ASSERT_TRUE(ring.push(2, 44100, left, nullptr));
        ASSERT_TRUE(ring.pop(block));
        EXPECT_EQ(block.frames, 4u);
        EXPECT_EQ(block.rate, 48000u);
        EXPECT_EQ(block.samples, (std::vector<float>{1, 2, 3, 4, -1, -2, -3, -4}));
        ASSERT_TRUE(ring.pop(block));
        EXPECT_EQ(block.rate, 44100u);
        EXPECT_EQ(block.samples, (std::vector<float>{1, 2, 0, 0}));  // missing channel: silence
        EXPECT_FALSE(ring.pop(block));
    }
    float big[40] = {};
    EXPECT_FALSE(ring.push(40, 48000, big, big));
    EXPECT_TRUE(ring.push(31, 48000, big, big));
    EXPECT_FALSE(ring.push(1, 48000, big, big));
    EXPECT_EQ(ring.takeDropped(), 2u);
    EXPECT_EQ(ring.takeDropped(), 0u);
}

// What the poster hands on is a planar two-channel float buffer that sample extraction
// averages into mono.
TEST(SamplePoster, StereoBufferMixesToTheMeanOfBothChannels) {
    auto buffer = makeStereoSampleBuffer({0.5f, 1.0f, -0.5f, 0.0f}, 2, 48000);
    EXPECT_EQ(buffer.channelsPerFrame, 2u);
    EXPECT_EQ(buffer.buffers.size(), 2u);
    auto mono = monoFloat(buffer);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->rate, 48000);
    EXPECT_EQ(mono->samples, (std::vector<float>{0.0f, 0.5f}));
}

TEST(ShareableContentCompose, WithoutAnXServerTheSessionIsTheOneDisplay) {
    std::vector<ProcessInfo> table{{1, 0, "init", false, 0}, {50, 1, "meet", false, 0}};
    auto content = composeShareableContent(table, std::nullopt, true, false);
    ASSERT_EQ(content.applications.size(), 2u);
    EXPECT_EQ(content.applications[1].bundleIdentifier, "meet");
    EXPECT_EQ(content.applications[1].processID, 50);
    EXPECT_TRUE(content.windows.empty());
    ASSERT_EQ(content.displays.size(), 1u);
    EXPECT_EQ(content.displays[0].displayID, 1u);
    EXPECT_EQ(content.displays[0].frame.width, 0);
    EXPECT_EQ(content.displays[0].frame.height, 0);
}

TEST(ShareableContentCompose, WindowsBelongToTheApplicationAboveTheirProcess) {
    std::vector<ProcessInfo> table{{1, 0, "init", false, 0},
                                   {50, 1, "browser", false, 0},
                                   {51, 50, "browser", false, 0},
                                   {60, 1, "editor", false, 0}};
    using desktop::Frame;
    desktop::Desktop desktop;
    desktop.windows = {
        {11, 51, "Call", Frame{10, 20, 300, 200}, true, false, false},   // a renderer's window
        {12, 60, "Notes", Frame{0, 0, 10, 10}, true, true, false},       // hidden
        {13, std::nullopt, std::nullopt, Frame{}, false, false, false},  // unmapped, no owner
        {14, 999, "Desktop", Frame{}, true, false, true},                // desktop, unknown pid
    };
    desktop.monitors = {{77, Frame{-1280, 0, 1280, 800}, false, 1280, 800},
                        {78, Frame{0, 0, 1920, 1080}, true, 1920, 1080}};

    auto all = composeShareableContent(table, desktop, false, false);
    ASSERT_EQ(all.windows.size(), 4u);
    ASSERT_TRUE(all.windows[0].owningApplication);
    EXPECT_EQ(all.windows[0].owningApplication->bundleIdentifier, "browser");
    EXPECT_EQ(all.windows[0].owningApplication->processID, 50);
    EXPECT_EQ(all.windows[0].windowID, 11u);
    EXPECT_TRUE(all.windows[0].isOnScreen);
    EXPECT_EQ(all.windows[0].frame.x, 10);
    EXPECT_FALSE(all.windows[1].isOnScreen);
    EXPECT_FALSE(all.windows[2].owningApplication);
    EXPECT_FALSE(all.windows[2].title);
    EXPECT_FALSE(all.windows[3].owningApplication);
    ASSERT_EQ(all.displays.size(), 2u);
    EXPECT_EQ(all.displays[0].displayID, 77u);
    EXPECT_EQ(all.displays[0].frame.x, -1280);

    auto filtered = composeShareableContent(table, desktop, true, true);
    ASSERT_EQ(filtered.windows.size(), 1u);
    EXPECT_EQ(filtered.windows[0].windowID, 11u);
}

}  // namespace
}  // namespace orv::listen::pipewire
