// Building blocks of the orv-listen process tests: a running target application, short
// time-outs, notes of what the fake service was asked, and expected records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_capture_service.h"
#include "tests/listen/audio/audio_buffers.h"
#include "tests/listen/process/listen_child.h"

namespace orv::listen::testing {

// What every scenario is written with: time literals, the fake's arrivals and errors,
// and the matchers of records and diagnostics.
using namespace std::chrono_literals;
using fakes::Arrival;
using fakes::captureError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

inline constexpr const char* kBundle = "com.example.meeting";
inline constexpr std::int32_t kPid = 4242;
// The fields of a "start" that pick the target's window "Meeting", and the diagnostic of
// that start.
inline constexpr const char* kHint = ",\"windowTitleHint\":\"Meeting\"";
inline constexpr const char* kCapturing =
    "capturing window 'Meeting'; 2 window(s) owned by com.example.meeting";

// The target with an untitled window and a window titled "Meeting" on display 1, and an
// unrelated application.
ShareableContent meetingContent();

// Short bounded waits, so that the time-out paths run in a fraction of a second.
TapTimeouts shortTimeouts();

// The meeting application runs and the content query answers at once; every stream the
// fake makes notes "makeStream <filter> <configuration>", and "startCapture" and
// "stopCapture" as they are asked for.
void meetingRuns(ChildWorld& world);
void noteServiceCalls(ChildWorld& world);

// 4800 samples at 0.5 and 16000 Hz: six loud gate windows, one full frame and 800
// samples more; and its diagnostic as the first buffer of a capture.
AudioSampleBuffer loudBuffer();
inline constexpr const char* kFirstLoudBuffer = "first audio buffer: 4800 frames @ 16000 Hz";

// On the first cue, `deliver` feeds the first stream; the child notes "delivered" once
// the output has taken all of it.
void deliverOnCue(ChildWorld& world, std::function<void(fakes::FakeStream&)> deliver);
// Sends the start of the window "Meeting" as command 1 and expects its success, then
// cues the delivery and waits for the child's "delivered".
::testing::AssertionResult startThenDeliver(ListenChild& child);

// Records as the host reads them.
Record json(std::string line);
Record frame(std::vector<std::uint8_t> payload);

// 16-bit little-endian PCM of runs of equal samples.
std::vector<std::uint8_t> pcm(std::initializer_list<std::pair<std::int16_t, int>> runs);

bool operator==(const Record& a, const Record& b);
// Frames print as their header and their samples as runs, "AUD 8000 [16383x4000]".
void PrintTo(const Record& record, std::ostream* os);

// The command lines of a start for the target and of a stop.
std::string startLine(int id, const std::string& extra = "");
std::string stopLine(int id);

}  // namespace orv::listen::testing
