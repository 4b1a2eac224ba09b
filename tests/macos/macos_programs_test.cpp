// Both programs against the real macOS services, driving the fixture application
// (fixture_app/): orv-listen captures its tone, orv-actuate moves, clicks and types into
// it and operates its controls through the Accessibility API.
//
// The services need consents that only the user can give: Screen Recording (capture),
// Accessibility (the accessibility commands) and posting events. A test that finds one
// missing is skipped and says which, since it shows nothing then.
#include <ApplicationServices/ApplicationServices.h>
#include <CoreGraphics/CoreGraphics.h>
#include <sys/wait.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/macos/mac_child.h"

namespace orv::testing::macos {
namespace {

using Json = nlohmann::json;

constexpr auto WAIT = std::chrono::seconds(30);

Clock::time_point deadline() {
    return Clock::now() + WAIT;
}

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    double centreX() const { return x + w / 2; }
    double centreY() const { return y + h / 2; }
};

// The fixture, started and reporting where its controls are.
struct FixtureApp {
    std::unique_ptr<MacChild> child;
    Box raiseHand;
    Box notes;
    std::string tone;  // "tone playing" or "tone failed <why>" when asked for a tone
};

std::optional<FixtureApp> startFixture(bool tone) {
    std::vector<std::string> argv{ORV_MACOS_FIXTURE};
    if (tone) {
        argv.push_back("--tone");
    }
    FixtureApp app{MacChild::spawn(argv), {}, {}, {}};
    if (!app.child) {
        return std::nullopt;
    }
    const auto until = deadline();
    while (auto line = app.child->readLine(until)) {
        std::istringstream words(*line);
        std::string first;
        words >> first;
        if (first == "tone") {
            app.tone = *line;
        }
        if (first == "ready" && words >> app.raiseHand.x >> app.raiseHand.y >> app.raiseHand.w >>
                                    app.raiseHand.h >> app.notes.x >> app.notes.y >> app.notes.w >>
                                    app.notes.h) {
            return app;
        }
    }
    return std::nullopt;
}

// Whether the fixture reports `expected` before the deadline (other lines are passed).
bool fixtureSays(FixtureApp& app, const std::string& expected) {
    const auto until = deadline();
    while (auto line = app.child->readLine(until)) {
        if (*line == expected) {
            return true;
        }
    }
    return false;
}

// One JSON command line to the program, and its JSON reply line (orv-actuate).
std::optional<Json> ask(MacChild& program, const Json& command) {
    if (!program.write(command.dump() + "\n")) {
        return std::nullopt;
    }
    auto line = program.readLine(deadline());
    if (!line) {
        return std::nullopt;
    }
    Json reply = Json::parse(*line, nullptr, false);
    return reply.is_discarded() ? std::nullopt : std::optional<Json>(reply);
}

// One record of orv-listen's output: a JSON line, or a PCM frame.
struct ListenRecord {
    std::optional<Json> json;
    std::optional<std::string> pcm;
};

std::optional<ListenRecord> nextRecord(MacChild& listen) {
    auto line = listen.readLine(deadline());
    if (!line) {
        return std::nullopt;
    }
    if (line->rfind("AUD ", 0) == 0) {
        const std::size_t size = std::stoul(line->substr(4));
        auto pcm = listen.readBytes(size, deadline());
        if (!pcm) {
            return std::nullopt;
        }
        return ListenRecord{std::nullopt, std::move(*pcm)};
    }
    Json json = Json::parse(*line, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return ListenRecord{std::move(json), std::nullopt};
}

// The reply to the command with `id`, passing frames and events (counted on the way).
std::optional<Json> replyTo(MacChild& listen, int id, int* frames = nullptr) {
    while (auto record = nextRecord(listen)) {
        if (record->pcm && frames) {
            ++*frames;
        }
        if (record->json && record->json->value("id", -1) == id) {
            return record->json;
        }
    }
    return std::nullopt;
}

TEST(MacListen, CapturesTheFixturesToneInFramesAndEventsUntilStop) {
    auto listen = MacChild::spawn({ORV_LISTEN_BINARY});
    ASSERT_TRUE(listen);
    ASSERT_TRUE(listen->write(R"({"cmd":"probe","id":1})"
                              "\n"));
    auto probe = replyTo(*listen, 1);
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->value("ok", false), true) << probe->dump();
    if (probe->value("permission", "") != "granted") {
        GTEST_SKIP() << "Screen Recording is not granted to this process's responsible "
                        "application, so nothing can be captured: "
                     << probe->dump();
    }
    auto app = startFixture(true);
    ASSERT_TRUE(app) << "the fixture did not report ready";
    if (app->tone != "tone playing") {
        // A machine without an audio output device plays nothing there is to capture.
        GTEST_SKIP() << "the fixture could not play its tone: " << app->tone;
    }

    const Json start = {{"cmd", "start"}, {"id", 2}, {"bundleId", ORV_MACOS_FIXTURE_ID}};
    ASSERT_TRUE(listen->write(start.dump() + "\n"));
    auto started = replyTo(*listen, 2);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->value("ok", false), true) << started->dump();

    // Frames of the tone, and the gate opening on it; every frame before the last of a
    // capture is 8000 bytes.
    int fullFrames = 0;
    bool speechStarted = false;
    while (fullFrames < 8 || !speechStarted) {
        auto record = nextRecord(*listen);
        ASSERT_TRUE(record) << "orv-listen's output ended or stalled after " << fullFrames
                            << " frames";
        if (record->pcm) {
            ASSERT_EQ(record->pcm->size(), 8000u);
            ++fullFrames;
        } else if (record->json->value("evt", "") == "speechStart") {
            speechStarted = true;
        } else {
            ASSERT_NE(record->json->value("evt", ""), "streamStopped") << record->json->dump();
        }
    }

    ASSERT_TRUE(listen->write(R"({"cmd":"stop","id":3})"
                              "\n"));
    auto stopped = replyTo(*listen, 3);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->value("ok", false), true) << stopped->dump();
    auto status = listen->waitExit(deadline());
    ASSERT_TRUE(status) << "orv-listen did not exit after stop";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

class MacActuate : public ::testing::Test {
  protected:
    void SetUp() override {
        actuate_ = MacChild::spawn({ORV_ACTUATE_BINARY});
        ASSERT_TRUE(actuate_);
        auto ready = actuate_->readLine(deadline());
        ASSERT_TRUE(ready);
        ASSERT_EQ(*ready, R"({"ready":true})");
    }

    Json command(const Json& sent) {
        auto reply = ask(*actuate_, sent);
        EXPECT_TRUE(reply) << "no reply to " << sent.dump();
        return reply.value_or(Json::object());
    }

    std::unique_ptr<MacChild> actuate_;
};

TEST_F(MacActuate, TopologyPointerAndClickReachTheFixture) {
    Json topology = command({{"cmd", "topology"}, {"id", 1}});
    ASSERT_EQ(topology.value("ok", false), true) << topology.dump();
    ASSERT_GE(topology.value("count", 0), 1);
    ASSERT_FALSE(topology["displays"].empty());
    int mains = 0;
    for (const Json& display : topology["displays"]) {
        EXPECT_GT(display.value("pw", 0), 0);
        EXPECT_GT(display.value("ph", 0), 0);
        mains += display.value("main", false) ? 1 : 0;
    }
    EXPECT_EQ(mains, 1);
    // The main display's corner is the origin of the coordinates.
    EXPECT_EQ(topology["main"].value("x", -1.0), 0.0);
    EXPECT_EQ(topology["main"].value("y", -1.0), 0.0);
    EXPECT_GT(topology["main"].value("w", 0.0), 0.0);

    if (!CGPreflightPostEventAccess()) {
        GTEST_SKIP() << "posting events is not granted to this process's responsible "
                        "application, so no pointer event can reach the fixture";
    }
    auto app = startFixture(false);
    ASSERT_TRUE(app) << "the fixture did not report ready";
    const double x = app->raiseHand.centreX();
    const double y = app->raiseHand.centreY();

    Json moved = command({{"cmd", "move"}, {"id", 2}, {"x", x}, {"y", y}});
    ASSERT_EQ(moved.value("ok", false), true) << moved.dump();
    EXPECT_EQ(moved["requested"].value("x", 0.0), x);
    EXPECT_NEAR(moved["observed"].value("x", -1.0), x, 1.0);
    EXPECT_NEAR(moved["observed"].value("y", -1.0), y, 1.0);

    Json cursor = command({{"cmd", "cursor"}, {"id", 3}});
    EXPECT_NEAR(cursor["observed"].value("x", -1.0), x, 1.0);
    EXPECT_NEAR(cursor["observed"].value("y", -1.0), y, 1.0);

    Json clicked = command({{"cmd", "click"}, {"id", 4}, {"x", x}, {"y", y}});
    ASSERT_EQ(clicked.value("ok", false), true) << clicked.dump();
    EXPECT_TRUE(fixtureSays(*app, "pressed Raise hand"));
}

TEST_F(MacActuate, TypedTextReachesTheClickedField) {
    if (!CGPreflightPostEventAccess()) {
        GTEST_SKIP() << "posting events is not granted to this process's responsible "
                        "application, so no key event can reach the fixture";
    }
    auto app = startFixture(false);
    ASSERT_TRUE(app) << "the fixture did not report ready";
    Json clicked = command(
        {{"cmd", "click"}, {"id", 1}, {"x", app->notes.centreX()}, {"y", app->notes.centreY()}});
    ASSERT_EQ(clicked.value("ok", false), true) << clicked.dump();
    Json typed = command({{"cmd", "type"}, {"id", 2}, {"text", "héllo"}});
    ASSERT_EQ(typed.value("ok", false), true) << typed.dump();
    EXPECT_TRUE(fixtureSays(*app, "text héllo"));
}

TEST_F(MacActuate, SnapshotListsTheFixturesControlsAndActionsOperateThem) {
    auto app = startFixture(false);
    ASSERT_TRUE(app) << "the fixture did not report ready";
    Json snapshot = command({{"cmd", "axSnapshot"}, {"id", 1}, {"bundleId", ORV_MACOS_FIXTURE_ID}});
    if (snapshot.value("ok", true) == false &&
        snapshot.value("error", "").rfind("accessibility permission is not granted", 0) == 0) {
        GTEST_SKIP() << "Accessibility is not granted to this process's responsible "
                        "application: "
                     << snapshot.dump();
    }
    ASSERT_EQ(snapshot.value("ok", false), true) << snapshot.dump();

    struct Listed {
        std::int64_t ref = -1;
        std::string role;
        bool enabled = false;
    };
    std::map<std::string, Listed> byName;
    for (const Json& element : snapshot["elements"]) {
        byName[element.value("name", "")] = {element.value("ref", -1), element.value("role", ""),
                                             element.value("enabled", false)};
    }
    ASSERT_TRUE(byName.count("Start meeting")) << snapshot.dump();
    ASSERT_TRUE(byName.count("Leave")) << snapshot.dump();
    ASSERT_TRUE(byName.count("Notes")) << snapshot.dump();  // the field's placeholder
    EXPECT_EQ(byName["Start meeting"].role, "AXButton");
    EXPECT_TRUE(byName["Start meeting"].enabled);
    EXPECT_FALSE(byName["Leave"].enabled);
    EXPECT_EQ(byName["Notes"].role, "AXTextField");

    Json pressed = command({{"cmd", "axPerform"},
                            {"id", 2},
                            {"bundleId", ORV_MACOS_FIXTURE_ID},
                            {"ref", byName["Start meeting"].ref},
                            {"expect", "Start meeting"}});
    ASSERT_EQ(pressed.value("ok", false), true) << pressed.dump();
    EXPECT_EQ(pressed.value("performed", ""), "pressed AXButton Start meeting");
    EXPECT_TRUE(fixtureSays(*app, "pressed Start meeting"));

    Json refused = command({{"cmd", "axPerform"},
                            {"id", 3},
                            {"bundleId", ORV_MACOS_FIXTURE_ID},
                            {"ref", byName["Leave"].ref}});
    EXPECT_EQ(refused.value("ok", true), false);
    EXPECT_EQ(refused.value("error", ""), "'Leave' is disabled");

    Json focused = command({{"cmd", "axPerform"},
                            {"id", 4},
                            {"bundleId", ORV_MACOS_FIXTURE_ID},
                            {"ref", byName["Notes"].ref},
                            {"action", "focus"}});
    ASSERT_EQ(focused.value("ok", false), true) << focused.dump();
    EXPECT_EQ(focused.value("performed", ""), "focused AXTextField Notes");
}

}  // namespace
}  // namespace orv::testing::macos
