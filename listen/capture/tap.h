// Tap: the capture session of orv-listen. It owns the running capture stream, the
// TapOutput that receives its audio and the timer that watches the target application.
//
// Threads: start and stop run on the command reader's thread, one at a time. Sample
// buffers arrive on `queue`, the serial audio queue. Stream deaths and the liveness
// timer run on `controlQueue`. Service completions only fill result holders.
//
// Locks: `lock` guards stream, output and liveness (and the record of a start in
// progress). It is never held across a call into the service, a wait, or a call into
// TapOutput, so it never nests with TapOutput's state lock or the output lock.
//
// Every capture ends in one order, whoever ends it: seal the output, drain the audio
// queue with an empty synchronous task, flush the output. Exactly one teardown takes a
// given capture out of the session; any later one finds nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json_line.h"
#include "common/serial_queue.h"
#include "listen/capture/capture_service.h"
#include "listen/capture/running_applications.h"
#include "listen/io/config.h"

namespace orv::listen {

class TapOutput;
struct CaptureTarget;

// The bounded waits of a session and the period of the liveness check. The defaults are
// the program's; tests shorten them.
struct TapTimeouts {
    // Content query; past it the query is taken to wait for the user's consent.
    std::chrono::milliseconds contentQuery{20000};
    // Capture start.
    std::chrono::milliseconds captureStart{15000};
    // Capture stop, in `stop` only; the stream-death path never waits for the service.
    std::chrono::milliseconds captureStop{5000};
    // First delay and period of the target-liveness check.
    std::chrono::milliseconds livenessPeriod{APP_LIVENESS_POLL_SECONDS * 1000};
};

class Tap {
  public:
    // The single session of the process. Held by a shared reference: the callbacks it
    // hands to the service and its timers keep only a non-owning one.
    static std::shared_ptr<Tap> create(std::shared_ptr<CaptureService> service,
                                       std::shared_ptr<RunningApplications> runningApplications,
                                       TapTimeouts timeouts = {}, Configuration configuration = {});

    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // Starts capturing the audio of the application `bundleId` (non-empty), on one of its
    // windows when the hint names one. Blocks until the capture runs or has failed, at
    // most contentQuery + captureStart. Returns the reply object without "id":
    // {"ok":true}, or {"ok":false,"error":CODE[,"detail":TEXT]}.
    orv::Json start(const std::string& bundleId, const std::optional<std::string>& windowTitleHint);

    // Tears a running capture down (service stop, waited for at most captureStop; seal;
    // drain the audio queue; flush). Safe in any state and any number of times. When a
    // stream death is already tearing the capture down on the control queue, returns once
    // that teardown has written its last records.
    void stop();

    // Tears the recorded capture down after it ended by itself and writes
    // {"evt":"streamStopped","error":code}. Must run on the control queue. Does nothing
    // when no capture is recorded.
    void streamDied(const std::string& code);

    // Starts the periodic check that the process `pid` of `bundleId` still runs, for the
    // capture now recorded, replacing any earlier timer.
    void startLivenessPoll(const std::string& bundleId, std::int32_t pid);

    CaptureService& service() { return *service_; }

  private:
    Tap(std::shared_ptr<CaptureService> service,
        std::shared_ptr<RunningApplications> runningApplications, TapTimeouts timeouts,
        Configuration configuration);

    // What the output's stream-death callback posts: a death of `origin`'s stream. Acts
    // only on the capture that `origin` belongs to; holds the code when that capture is
    // still being started.
    void outputDied(const std::weak_ptr<TapOutput>& origin, const std::string& code);

    // The liveness check of the timer started for `watched`. `application` is the
    // service's watch on the target when it has one (see RunningApplications::watch).
    void checkLiveness(const std::weak_ptr<TapOutput>& watched, const std::string& bundleId,
                       std::int32_t pid, WatchedApplication* application);
    // Whether the target `pid` has ended: asked of its watch, else of the list.
    bool targetHasEnded(const std::string& bundleId, std::int32_t pid,
                        WatchedApplication* application);

    // Steps of `start` from the content filter on: builds, registers and starts the stream
    // for `target` and records it. Gives the reply.
    orv::Json startStream(const CaptureTarget& target, const std::string& bundleId);

    // The recorded capture, taken out of the session in one step.
    struct Capture {
        std::shared_ptr<CaptureStream> stream;
        std::shared_ptr<TapOutput> output;
        std::shared_ptr<RepeatingTimer> liveness;
        // The service's watch on the target; released with the capture.
        std::shared_ptr<WatchedApplication> application;
    };
    // Takes the capture out of the session; with `only` set, only when `only` is its
    // output, so that a late report of one capture never ends another.
    Capture takeCapture(const TapOutput* only);
    // Ends a capture that died by itself and reports it with "streamStopped".
    void endDeadCapture(Capture capture, const std::string& code);

    std::weak_ptr<Tap> self_;
    std::shared_ptr<CaptureService> service_;
    std::shared_ptr<RunningApplications> runningApplications_;
    TapTimeouts timeouts_;
    Configuration configuration_;

    // Guarded by lock.
    std::shared_ptr<CaptureStream> stream;
    std::shared_ptr<TapOutput> output;
    std::shared_ptr<RepeatingTimer> liveness;
    std::shared_ptr<WatchedApplication> watchedApplication;
    // The output of a start between its capture request and the recording of the stream,
    // and the first stream-death code reported for it meanwhile.
    std::weak_ptr<TapOutput> starting;
    std::optional<std::string> earlyDeath;
    std::mutex lock;

    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<SerialQueue> controlQueue;
};

}  // namespace orv::listen
