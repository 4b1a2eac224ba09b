#include "actuate/displays/topology.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/recording_input_events.h"

namespace orv::actuate {
namespace {

using fakes::FakeDisplay;
using fakes::RecordingInputEvents;

const FakeDisplay kMain{7, {0, 0, 1920, 1080}, true, 3840, 2160};
const FakeDisplay LEFT{9, {-1280, 100, 1280, 1024}, false, 1280, 1024};
const FakeDisplay kAbove{4, {200, -900, 1600, 900}, false, 1600, 900};

TEST(TopologyTest, DescribesTheDisplaysOfTheSecondQueryAndTheMainBounds) {
    struct Case {
        std::string name;
        std::vector<FakeDisplay> displays;
        std::optional<std::vector<FakeDisplay>> afterCount;
        DisplayId mainId;
        std::vector<DisplayEntry> expected;
        Rect expectedMain;
    };
    const std::vector<Case> cases{
        {"one display", {kMain}, std::nullopt, 7, {kMain}, kMain.bounds},
        {"list order kept, negative origins",
         {LEFT, kMain, kAbove},
         std::nullopt,
         7,
         {LEFT, kMain, kAbove},
         kMain.bounds},
        {"no active display: main still queried", {}, std::nullopt, 7, {}, Rect{}},
        {"display removed between the queries",
         {kMain, LEFT},
         std::vector<FakeDisplay>{LEFT},
         7,
         {LEFT},
         Rect{}},
        {"display added between the queries is not listed",
         {kMain},
         std::vector<FakeDisplay>{kMain, LEFT},
         7,
         {kMain},
         kMain.bounds},
        {"main rectangle from its own query even when no entry is main",
         {LEFT},
         std::nullopt,
         9,
         {LEFT},
         LEFT.bounds},
    };
    for (const Case& c : cases) {
        RecordingInputEvents events;
        events.displays = c.displays;
        events.displaysAfterCount = c.afterCount;
        events.mainId = c.mainId;
        Topology topology = readTopology(events);
        EXPECT_EQ(topology.displays, c.expected) << c.name;
        EXPECT_EQ(topology.main, c.expectedMain) << c.name;
        EXPECT_EQ(events.listRequests,
                  std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.displays.size())})
            << c.name << ": the list is asked for as many as the count said";
    }
}

TEST(TopologyTest, FailedQueriesKeepTheCountTheyHad) {
    RecordingInputEvents events;
    events.displays = {kMain, LEFT};
    events.mainId = 7;

    events.countFails = true;
    Topology none = readTopology(events);
    EXPECT_TRUE(none.displays.empty());
    EXPECT_EQ(none.main, kMain.bounds);
    EXPECT_EQ(events.listRequests, std::vector<std::uint32_t>{0});

    // A failed list query leaves the count of the first and identifiers that were never
    // written (zero), which name no display.
    events.countFails = false;
    events.listFails = true;
    Topology unnamed = readTopology(events);
    const DisplayEntry zero{};
    EXPECT_EQ(unnamed.displays, (std::vector<DisplayEntry>{zero, zero}));
}

}  // namespace
}  // namespace orv::actuate
