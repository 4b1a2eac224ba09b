// Checks of a real orv-listen capturing real players that hold for every audio back end.
// Each back end's test brings up its own session and players, then calls these; where
// the back ends differ on purpose the difference is a parameter, said at the call.
// The checks use GoogleTest assertions: call them under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/desktop_session.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"
#include "tests/listen/pipewire/tone_checks.h"

namespace orv::testing {

inline constexpr int kRate = 16000;
// "start" may block for 20 s + 15 s in the worst case; replies are awaited that long.
inline constexpr std::chrono::seconds kReplyBound{40};
inline constexpr std::chrono::seconds kAudioBound{20};
inline constexpr std::int64_t kLivenessPollSeconds = 5;

// The tone's level in every quarter second, for failure messages.
std::string levelProfile(const std::vector<std::int16_t>& pcm, double tone);

// An orv-listen in `session`. At its end the host fails the test on a fault in the
// stream it read (the inspector's strict parser), and shows orv-listen's standard error
// when the test has failed.
void startListen(const DesktopSession& session, std::unique_ptr<ListenHost>* out);

// Sends "start" for `bundleId` and expects {"ok":true}.
void startCapture(ListenHost& listen, const std::string& bundleId,
                  const std::optional<std::string>& hint = std::nullopt);

// The stream properties with which a player claims to be the process `pid` running
// `binary` (a client's properties are whatever it says of itself), as PULSE_PROP takes
// them.
std::string processClaim(pid_t pid, const std::string& binary);

// Waits (bounded) for three seconds of audio from sample `begin` on, and expects `tone`
// there with each of `others` far below it.
void expectToneAloneFrom(ListenHost& listen, std::size_t begin, double tone,
                         const std::vector<Tone>& others);

// For a player on the schedule "0:3000,1:1000,0:1000,1:0": the gate's events sit where
// the schedule puts them (within 60 ms of captured audio), after some quiet.
void expectSpeechEventsFollowTheSchedule(ListenHost& listen);

struct StopFlushChecks {
    // Whether "stop" is sent a third of a second into a frame, and the frames are checked:
    // every one but the last is whole, and the last, short one is written before the
    // closing "speechEnd".
    bool shortLastFrame = false;
};

// "stop": the reply is the last record and orv-listen exits 0; just before the reply
// stands the pending "speechEnd", at the end of all converted audio.
void expectStopFlushes(ListenHost& listen, const StopFlushChecks& checks);

// The capture runs `player` at 440 Hz; on SIGUSR1 it opens a second stream at 1000 Hz.
// That stream is captured within about a second of audio (plus one frame still in flight
// when the signal was sent), never before, and the first stream goes on meanwhile.
void expectAStreamOpenedLaterJoins(ListenHost& listen, Player& player);

// Ends `quitting`, the captured application, and expects one "streamStopped" with
// "SOURCE_GONE" by the next liveness check and some. Gives the record's index and when
// the player had ended, for the back end's own checks of it.
struct SourceGone {
    std::size_t record = 0;
    Clock::time_point playerEnded;
};
std::optional<SourceGone> expectSourceGoneWhenQuitting(ListenHost& listen, Player& quitting);

// A new "start" of `bundleId`, playing `tone`, in the same process: its tone is captured.
void expectANewStartCaptures(ListenHost& listen, const std::string& bundleId, double tone);

// "probe" answers `permission`.
void expectProbe(ListenHost& listen, const std::string& permission);

// The audio server has died: one "streamStopped" with "STREAM_FAILED" came (awaited up to
// 10 s); gives its index. Then expectStaysUpDenied once the back end's own checks are done.
std::optional<std::size_t> expectStreamFailed(ListenHost& listen);

// After the server's death: orv-listen still runs, answers "probe" with "denied", and
// has told "streamStopped" once.
void expectStaysUpDenied(ListenHost& listen);

}  // namespace orv::testing
