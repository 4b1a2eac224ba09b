// Players and measurements for the capture tests: copies of the tone player (or of
// paplay) under names of their own, so that each is an application of its own, and the
// level of a tone in captured 16 kHz PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/desktop_session.h"

namespace orv::testing {

// Copies the executable `source` to DIR/name (made executable) and gives the path.
std::string copyExecutable(const std::string& source, const std::string& directory,
                           const std::string& name);

struct Player {
    std::unique_ptr<ChildProcess> process;
    std::vector<std::string> lines;  // what it printed up to "playing"
};

// Starts the tone player copy at `path` with `args` and waits (bounded) until it says it
// plays. Null process and a reason in *error when it does not. `extraEnvironment`
// ("KEY=VALUE") is added to the session's.
Player startTonePlayer(const DesktopSession& session, const std::string& path,
                       const std::vector<std::string>& args, std::string* error,
                       const std::vector<std::string>& extraEnvironment = {});

// Writes a 16-bit stereo WAV file holding `seconds` of a sine tone.
bool writeToneWav(const std::string& path, double frequency, double seconds, int rate);

// Starts the paplay copy at `path` playing `wav` through pipewire-pulse and waits
// (bounded) until it runs as that copy; its stream may come later.
Player startPulsePlayer(const DesktopSession& session, const std::string& path,
                        const std::string& wav, std::string* error,
                        const std::vector<std::string>& extraEnvironment = {});

// Waits (bounded) until the graph holds a playback stream whose media.name is
// `mediaName` (paplay names its stream by the path it was given), as pw-dump shows it.
bool waitForPlaybackStream(const DesktopSession& session, const std::string& mediaName,
                           std::string* error);

// Level in dB (relative to full scale) of the `frequency` component of
// pcm[begin, end), 16 kHz, Hann windowed.
double toneLevelDb(const std::vector<std::int16_t>& pcm, std::size_t begin, std::size_t end,
                   double frequency);

// toneLevelDb of each 250 ms window of pcm[begin, end). A loaded machine makes players
// miss a graph cycle now and then; the gap spreads a little energy over every frequency
// of its window and lowers the tone there. A leak or a missing tone shows in every
// window, a gap only in some, so the checks look at the best window of several.
std::vector<double> windowLevelsDb(const std::vector<std::int16_t>& pcm, std::size_t begin,
                                   std::size_t end, double frequency);
double best(const std::vector<double>& values);

// The links into the node named `nodeName` as pw-dump shows them now: how many there
// are, and how many of them PipeWire has made active. Null when pw-dump gave nothing
// readable within a bound.
struct LinkCensus {
    int links = 0;
    int active = 0;
    int failed = 0;  // in state "error"
};
std::optional<LinkCensus> linksInto(const DesktopSession& session, const std::string& nodeName);

}  // namespace orv::testing
