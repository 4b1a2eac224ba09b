#include "actuate/command_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/fake_ax_commands.h"
#include "tests/fakes/recording_input_events.h"

namespace orv::actuate {
namespace {

using fakes::FakeAxCommands;
using fakes::FakeDisplay;
using fakes::RecordingInputEvents;
using Lines = std::vector<std::string>;

struct Fixture {
    RecordingInputEvents events;
    FakeAxCommands ax;
    CommandTable table{events, events, ax, [](std::chrono::microseconds) {}};

    Json handle(const std::string& line) { return table.handle(Json::parse(line)).reply; }

    // Only the posted events, in order.
    Lines posted() const {
        Lines lines;
        for (const auto& entry : events.log) {
            if (entry.posted) {
                lines.push_back(fakes::describe(entry));
            }
        }
        return lines;
    }
};

struct Case {
    std::string command;
    std::string reply;
    Lines posted;
};

TEST(CommandTableTest, ReadsFieldsWithTheirDefaultsAndAnswersEachCommand) {
    const std::vector<Case> cases{
        {R"({"cmd":"ping","id":4})", R"({"id":4,"ok":true})", {}},
        {R"({"cmd":"cursor","id":1})", R"({"id":1,"ok":true,"observed":{"x":-1,"y":-1}})", {}},
        {R"({"cmd":"move"})",
         R"({"id":0,"ok":true,"requested":{"x":0,"y":0},"observed":{"x":0,"y":0}})",
         {"mouse 5 (0,0) b0"}},
        {R"({"cmd":"move","x":"3","y":null})",
         R"({"id":0,"ok":true,"requested":{"x":0,"y":0},"observed":{"x":0,"y":0}})",
         {"mouse 5 (0,0) b0"}},
        {R"({"cmd":"move","x":-10.25,"y":7})",
         R"({"id":0,"ok":true,"requested":{"x":-10.25,"y":7},"observed":{"x":-10.25,"y":7}})",
         {"mouse 5 (-10.25,7) b0"}},
        {R"({"cmd":"click","x":3,"y":4,"button":"middle","count":2})",
         R"({"id":0,"ok":true,"requested":{"x":3,"y":4},"observed":{"x":3,"y":4}})",
         {"mouse 5 (3,4) b0", "mouse 25 (3,4) b2 state 1", "mouse 26 (3,4) b2 state 1",
          "mouse 25 (3,4) b2 state 2", "mouse 26 (3,4) b2 state 2"}},
        {R"({"cmd":"click","button":7,"count":2.5})",
         R"({"id":0,"ok":true,"requested":{"x":0,"y":0},"observed":{"x":0,"y":0}})",
         {"mouse 5 (0,0) b0", "mouse 1 (0,0) b0 state 1", "mouse 2 (0,0) b0 state 1"}},
        {R"({"cmd":"click","count":2.0})",
         R"({"id":0,"ok":true,"requested":{"x":0,"y":0},"observed":{"x":0,"y":0}})",
         {"mouse 5 (0,0) b0", "mouse 1 (0,0) b0 state 1", "mouse 2 (0,0) b0 state 1",
          "mouse 1 (0,0) b0 state 2", "mouse 2 (0,0) b0 state 2"}},
        {R"({"cmd":"drag","x1":0,"y1":0,"x2":8,"y2":-8})",
         R"({"id":0,"ok":true,"requested":{"x":8,"y":-8},"observed":{"x":8,"y":-8}})",
         {"mouse 5 (0,0) b0", "mouse 1 (0,0) b0", "mouse 6 (1,-1) b0", "mouse 6 (2,-2) b0",
          "mouse 6 (3,-3) b0", "mouse 6 (4,-4) b0", "mouse 6 (5,-5) b0", "mouse 6 (6,-6) b0",
          "mouse 6 (7,-7) b0", "mouse 6 (8,-8) b0", "mouse 2 (8,-8) b0"}},
        {R"({"cmd":"scroll","x":1,"y":2,"dx":-1,"dy":3})",
         R"({"id":0,"ok":true})",
         {"mouse 5 (1,2) b0", "scroll line 2 (3,-1,0)"}},
        {R"({"cmd":"scroll","dx":1.5,"dy":10000000000})",
         R"({"id":0,"ok":true})",
         {"mouse 5 (0,0) b0", "scroll line 2 (2147483647,0,0)"}},
        {R"({"cmd":"type","text":"hi\n"})",
         R"({"id":0,"ok":true})",
         {"key 0 down \"hi\n\"", "key 0 up \"hi\n\""}},
        {R"({"cmd":"type","text":5})", R"({"id":0,"ok":true})", {}},
        {R"({"cmd":"key"})",
         R"({"id":0,"ok":true})",
         {"key 0 down flags 0x0", "key 0 up flags 0x0"}},
        {R"({"cmd":"key","keycode":36,"flags":1179648})",
         R"({"id":0,"ok":true})",
         {"key 36 down flags 0x120000", "key 36 up flags 0x120000"}},
        {R"({"cmd":"key","keycode":65536,"flags":1})", R"({"id":0,"ok":true})", {}},
        {R"({"cmd":"key","keycode":-1})", R"({"id":0,"ok":true})", {}},
        {R"({"cmd":"key","keycode":12,"flags":-1048576})",
         R"({"id":0,"ok":true})",
         {"key 12 down flags 0x0", "key 12 up flags 0x0"}},
        {R"({"cmd":"pong","id":2})", R"({"id":2,"ok":false,"error":"unknown cmd pong"})", {}},
        {R"({"cmd":"PING","id":2})", R"({"id":2,"ok":false,"error":"unknown cmd PING"})", {}},
        {R"({"id":7})", R"({"id":7,"ok":false,"error":"unknown cmd "})", {}},
        {R"({"cmd":["ping"],"id":"7"})", R"({"id":0,"ok":false,"error":"unknown cmd "})", {}},
        {R"({"cmd":"ping","id":2.5})", R"({"id":0,"ok":true})", {}},
        {R"({"cmd":"ping","id":-9007199254740993})", R"({"id":-9007199254740993,"ok":true})", {}},
        {R"({"cmd":"ping","id":true})", R"({"id":0,"ok":true})", {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        EXPECT_EQ(f.handle(c.command), Json::parse(c.reply)) << c.command;
        EXPECT_EQ(f.posted(), c.posted) << c.command;
    }
}

TEST(CommandTableTest, QuitIsAnsweredAndEndsTheProcess) {
    Fixture f;
    HandledCommand quit = f.table.handle(Json::parse(R"({"cmd":"quit","id":3})"));
    EXPECT_EQ(quit.reply, Json::parse(R"({"id":3,"ok":true})"));
    EXPECT_TRUE(quit.quit);
    EXPECT_FALSE(f.table.handle(Json::parse(R"({"cmd":"Quit"})")).quit);
}

TEST(CommandTableTest, TopologyReportsCountMainAndEntries) {
    Fixture f;
    f.events.displays = {{5, {0, 0, 1920, 1080}, true, 1920, 1080},
                         {6, {-1024, 0, 1024, 768}, false, 2048, 1536}};
    f.events.mainId = 5;
    EXPECT_EQ(f.handle(R"({"cmd":"topology","id":8})"), Json::parse(R"({
        "id":8,"ok":true,"count":2,"main":{"x":0,"y":0,"w":1920,"h":1080},
        "displays":[
          {"id":5,"x":0,"y":0,"w":1920,"h":1080,"main":true,"pw":1920,"ph":1080},
          {"id":6,"x":-1024,"y":0,"w":1024,"h":768,"main":false,"pw":2048,"ph":1536}]})"));

    Fixture empty;
    EXPECT_EQ(empty.handle(R"({"cmd":"topology"})"),
              Json::parse(R"({"id":0,"ok":true,"count":0,"displays":[],
                              "main":{"x":0,"y":0,"w":0,"h":0}})"));
}

TEST(CommandTableTest, AccessibilityCommandsGoToTheirServiceWithTheirFields) {
    Fixture f;
    f.ax.snapshotOutcome = {true, "", Json{{"elements", Json::array({{{"ref", 0}}})}}};
    EXPECT_EQ(f.handle(R"({"cmd":"axSnapshot","id":1,"bundleId":"org.example.app"})"),
              Json::parse(R"({"id":1,"ok":true,"elements":[{"ref":0}]})"));
    EXPECT_EQ(f.handle(R"({"cmd":"axSnapshot","bundleId":3})")["ok"], true);
    EXPECT_EQ(f.ax.snapshots, (std::vector<std::string>{"org.example.app", ""}));

    f.ax.performOutcome = {false, "press was refused by the application"};
    EXPECT_EQ(f.handle(R"({"cmd":"axPerform","id":2,"bundleId":"b","text":"ignored"})"),
              Json::parse(R"({"id":2,"ok":false,"error":"press was refused by the application"})"));
    f.ax.performOutcome = {true, "", Json{{"performed", "set AXTextField Name"}}};
    EXPECT_EQ(f.handle(R"({"cmd":"axPerform","id":3,"bundleId":"b","ref":4,
                           "action":"setValue","expect":"Name","text":"Ada"})"),
              Json::parse(R"({"id":3,"ok":true,"performed":"set AXTextField Name"})"));

    ASSERT_EQ(f.ax.performs.size(), 2u);
    const AxPerformRequest& defaults = f.ax.performs[0];
    EXPECT_EQ(defaults.bundleId, "b");
    EXPECT_EQ(defaults.ref, -1);
    EXPECT_EQ(defaults.action, "press");
    EXPECT_EQ(defaults.expect, "");
    EXPECT_EQ(defaults.text, "") << "text is read only for setValue";
    const AxPerformRequest& set = f.ax.performs[1];
    EXPECT_EQ(set.ref, 4);
    EXPECT_EQ(set.action, "setValue");
    EXPECT_EQ(set.expect, "Name");
    EXPECT_EQ(set.text, "Ada");
}

TEST(CommandTableTest, MoveWaitsBeforeReadingThePointerBack) {
    RecordingInputEvents events;
    FakeAxCommands ax;
    CommandTable table(events, events, ax, events.sleeper());
    table.handle(Json::parse(R"({"cmd":"move","x":1,"y":1})"));
    EXPECT_EQ(events.described(), (Lines{"mouse 5 (1,1) b0", "wait 6000"}));
    EXPECT_EQ(events.shortWaits(), Lines{});
}

}  // namespace
}  // namespace orv::actuate
