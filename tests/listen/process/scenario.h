// Building blocks of the orv-listen process tests: a running target application, short
// time-outs, notes of what the fake service was asked, and expected records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_capture_service.h"
#include "tests/listen/audio/audio_buffers.h"
#include "tests/listen/process/listen_child.h"

namespace orv::listen::testing {

inline constexpr const char* kBundle = "com.example.meeting";
inline constexpr std::int32_t kPid = 4242;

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
