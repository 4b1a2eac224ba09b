// The inspector against what a real orv-listen writes while it captures a player in a
// private audio session: the stream is well formed, and its segments are the player's
// tones.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/harness/desktop_session.h"
#include "tools/inspector/inspection.h"

namespace orv::inspect {
namespace {

using namespace std::chrono_literals;
using orv::testing::DesktopSession;

// Reads what `fd` has within `timeout` into the reader; false at end of input.
bool pump(int fd, StreamReader& reader, std::string& raw, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return true;
    }
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    raw.append(buffer, static_cast<std::size_t>(n));
    reader.feed({reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)});
    return true;
}

void sendLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(RealStream, IsWellFormedAndMarksThePlayedTones) {
    orv::testing::SessionOptions options;
    options.x11 = false;
    options.audio = true;
    std::string error;
    auto session = DesktopSession::start(options, &error);
    ASSERT_TRUE(session) << error;

    // The player, under a name of its own (tests in other sessions may run beside this
    // one, and a name selects the lowest pid of all): silence, 700 ms of tone, 800 ms of
    // silence, 500 ms of tone, then silence.
    const std::string playerName = "orv-inspect-tone-" + std::to_string(::getpid());
    const std::string player = session->directory() + "/" + playerName;
    std::filesystem::copy_file(ORV_TONE_PLAYER, player);
    ::chmod(player.c_str(), 0755);
    auto tone =
        orv::testing::spawn({player, "--amp", "0.3", "--schedule", "0:1500,1:700,0:800,1:500,0:0"},
                            session->environment());
    ASSERT_TRUE(tone);
    std::optional<std::string> playing;
    while ((playing = orv::testing::readLine(tone->stdoutFd, 20s))) {
        if (playing->rfind("playing ", 0) == 0) {
            break;
        }
    }
    ASSERT_TRUE(playing) << "the tone player did not start";

    auto listen = orv::testing::spawn({ORV_LISTEN_BINARY}, session->environment());
    ASSERT_TRUE(listen);
    sendLine(listen->stdinFd, R"({"cmd":"start","id":1,"bundleId":")" + playerName + R"("})");
    // The schedule's tones are over after 3.5 s of playing; capture until 4 s of audio.
    StreamReader reader;
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (reader.content().samples.size() < 4 * 16000 &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(pump(listen->stdoutFd, reader, raw, 200ms)) << "orv-listen ended early";
    }
    ASSERT_GE(reader.content().samples.size(), 4u * 16000)
        << "too little audio arrived; orv-listen wrote: " << raw.substr(0, 300);
    sendLine(listen->stdinFd, R"({"cmd":"stop","id":2})");
    const auto stopDeadline = std::chrono::steady_clock::now() + 20s;
    while (pump(listen->stdoutFd, reader, raw, 200ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), stopDeadline) << "orv-listen did not stop";
    }
    int status = 0;
    ASSERT_TRUE(listen->waitExit(10s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto fault = reader.finish();
    ASSERT_FALSE(fault) << "byte " << fault->offset << ": " << fault->message;
    const StreamContent& c = reader.content();
    EXPECT_EQ(c.bytes, raw.size());
    EXPECT_EQ(c.shortFrames, c.samples.size() % 4000 == 0 ? 0u : 1u);
    EXPECT_EQ(c.replies, 2u);

    // The tones, as segments: each as long as its tone to within a window or two, the
    // second one 1.5 s after the first.
    ASSERT_EQ(c.segments.size(), 2u) << "segments: " << c.segments.size();
    const auto& first = c.segments[0];
    const auto& second = c.segments[1];
    EXPECT_NEAR(first.endMs - first.startMs, 700, 100);
    EXPECT_NEAR(second.endMs - second.startMs, 500, 100);
    EXPECT_NEAR(second.startMs - first.startMs, 1500, 100);

    // What the inspector reports for tuning: the tone's level and digital silence.
    Inspection inspection = analyse(reader.takeContent(), std::nullopt, DEFAULT_RMS_THRESHOLD);
    ASSERT_TRUE(inspection.suggestion.threshold) << inspection.suggestion.reason;
    EXPECT_NEAR(toDbfs(inspection.suggestion.speechLevel), toDbfs(0.3 / std::sqrt(2.0)), 3.0);
    EXPECT_EQ(inspection.gateAtSuggested.size(), 2u);
}

}  // namespace
}  // namespace orv::inspect
