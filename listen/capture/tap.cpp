#include "listen/capture/tap.h"

#include <condition_variable>
#include <utility>
#include <variant>

#include "listen/capture/capture_target.h"
#include "listen/capture/tap_output.h"
#include "listen/io/output.h"

namespace orv::listen {
namespace {

// The service's codes for a user who declined capture and for a capture that failed to
// start; either means consent is the problem, whatever the domain.
bool isConsentCode(std::int64_t code) {
    return code == -3801 || code == -3802;
}

orv::Json failure(const std::string& code, std::optional<std::string> detail = std::nullopt) {
    orv::Json reply = {{"ok", false}, {"error", code}};
    if (detail) {
        reply["detail"] = *detail;
    }
    return reply;
}

std::string describe(const PlatformError& error) {
    return error.domain + " " + std::to_string(error.code) + " " + error.localizedDescription;
}

// The semaphore of a bounded wait: signalled once by a completion, waited for with a
// time-out by the caller.
class Signal {
  public:
    void notify() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            signalled_ = true;
        }
        changed_.notify_all();
    }
    // Whether the signal came within `limit`.
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return signalled_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// Result holders. The completion fills one and signals; the waiter reads it only after
// the signal. A completion that comes after the wait gave up fills a holder nobody reads.
struct ContentResult {
    std::optional<ShareableContent> content;
    std::optional<PlatformError> error;
    Signal done;
};

struct StartResult {
    std::mutex mutex;
    bool completed = false;
    std::optional<PlatformError> error;
    // Set when `start` gave up waiting: the stream to stop should its start still succeed.
    bool abandoned = false;
    std::shared_ptr<CaptureStream> abandonedStream;
    Signal done;
};

ContentFilter filterFor(const CaptureTarget& target) {
    ContentFilter filter;
    if (target.kind == CaptureTarget::Kind::window) {
        filter.kind = ContentFilter::Kind::window;
        filter.window = target.window;
    } else {
        filter.kind = ContentFilter::Kind::display;
        filter.display = target.display;
        filter.includedApplications = {target.application};
    }
    return filter;
}

// Audio only in effect: the screen part is as small and slow as the service allows, and
// no screen output is ever registered.
StreamConfiguration audioConfiguration(std::int64_t captureRate) {
    StreamConfiguration configuration;
    configuration.capturesAudio = true;
    configuration.excludesCurrentProcessAudio = true;
    configuration.sampleRate = captureRate;
    configuration.channelCount = 1;
    configuration.width = 2;
    configuration.height = 2;
    configuration.minimumFrameIntervalValue = 1;
    configuration.minimumFrameIntervalTimescale = 1;
    configuration.queueDepth = 6;
    return configuration;
}

}  // namespace

std::shared_ptr<Tap> Tap::create(std::shared_ptr<CaptureService> service,
                                 std::shared_ptr<RunningApplications> runningApplications,
                                 TapTimeouts timeouts, Configuration configuration) {
    std::shared_ptr<Tap> tap(
        new Tap(std::move(service), std::move(runningApplications), timeouts, configuration));
    tap->self_ = tap;
    return tap;
}

Tap::Tap(std::shared_ptr<CaptureService> service,
         std::shared_ptr<RunningApplications> runningApplications, TapTimeouts timeouts,
         Configuration configuration)
    : service_(std::move(service)),
      runningApplications_(std::move(runningApplications)),
      timeouts_(timeouts),
      configuration_(configuration),
      queue(
          std::make_shared<SerialQueue>("orv.listen.audio", logTaskFailuresOf("the audio queue"))),
      controlQueue(std::make_shared<SerialQueue>("orv.listen.control",
                                                 logTaskFailuresOf("the control queue"))) {}

orv::Json Tap::start(const std::string& bundleId,
                     const std::optional<std::string>& windowTitleHint) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stream) {
            return failure("ALREADY_RUNNING");
        }
    }

    auto content = std::make_shared<ContentResult>();
    service_->getShareableContent(
        /*excludeDesktopWindows=*/true, /*onScreenWindowsOnly=*/false,
        [content](std::optional<ShareableContent> snapshot, std::optional<PlatformError> error) {
            content->content = std::move(snapshot);
            content->error = std::move(error);
            content->done.notify();
        });
    // A query that does not answer in time is taken to wait for the user's consent
    // decision; consent is never asked for and never polled.
    if (!content->done.waitFor(timeouts_.contentQuery)) {
        return failure("PERMISSION_DENIED", "timed out waiting for Screen Recording authorization");
    }
    if (content->error) {
        const PlatformError& error = *content->error;
        log("the shareable-content query failed: " + describe(error));
        if (!service_->preflightScreenCaptureAccess() || isConsentCode(error.code)) {
            return failure("PERMISSION_DENIED", error.localizedDescription);
        }
        return failure("CONTENT_UNAVAILABLE", error.localizedDescription);
    }
    if (!content->content) {
        return failure("CONTENT_UNAVAILABLE");
    }

    TargetSelection selection = selectCaptureTarget(bundleId, windowTitleHint, *content->content);
    if (auto* failed = std::get_if<TargetFailure>(&selection)) {
        return failure(failed->code, failed->detail);
    }
    return startStream(std::get<CaptureTarget>(selection), bundleId);
}

orv::Json Tap::startStream(const CaptureTarget& target, const std::string& bundleId) {
    auto newOutput = std::make_shared<TapOutput>(configuration_.rmsThreshold);
    std::weak_ptr<TapOutput> weakOutput = newOutput;
    std::weak_ptr<Tap> weakTap = self_;
    // Runs on a service thread or the audio queue: it only posts and returns.
    newOutput->onStreamDied = [weakTap, weakOutput](const std::string& code) {
        auto tap = weakTap.lock();
        if (!tap) {
            return;
        }
        tap->controlQueue->async([weakTap, weakOutput, code] {
            if (auto alive = weakTap.lock()) {
                alive->outputDied(weakOutput, code);
            }
        });
    };
    {
        std::lock_guard<std::mutex> guard(lock);
        starting = newOutput;
        earlyDeath.reset();
    }
    // On every failure from here on the stream and its output are dropped without a stop
    // request; the output is sealed so that nothing of it can reach standard output.
    auto abandon = [&](orv::Json reply) {
        newOutput->seal();
        std::lock_guard<std::mutex> guard(lock);
        starting.reset();
        earlyDeath.reset();
        return reply;
    };

    std::shared_ptr<CaptureStream> newStream = service_->makeStream(
        filterFor(target), audioConfiguration(configuration_.captureRate), newOutput);
    if (!newStream) {
        return abandon(failure("START_FAILED", "the capture service made no stream"));
    }
    if (auto error = newStream->addStreamOutput(newOutput, StreamOutputType::audio, queue)) {
        return abandon(failure("ADD_OUTPUT_FAILED", error->fullDescription));
    }

    auto started = std::make_shared<StartResult>();
    newStream->startCapture([started, weakTap](std::optional<PlatformError> error) {
        std::shared_ptr<CaptureStream> late;
        {
            std::lock_guard<std::mutex> guard(started->mutex);
            if (started->abandoned) {
                late = std::move(started->abandonedStream);
            } else {
                started->completed = true;
                started->error = std::move(error);
            }
        }
        if (!late) {
            started->done.notify();
            return;
        }
        // `start` gave up on this stream: one that started after all is stopped at once
        // (from the control queue, not from inside the service's completion).
        if (!error) {
            if (auto tap = weakTap.lock()) {
                tap->controlQueue->async(
                    [late] { late->stopCapture([](std::optional<PlatformError>) {}); });
            }
        }
    });
    bool signalled = started->done.waitFor(timeouts_.captureStart);
    std::optional<PlatformError> startError;
    {
        std::lock_guard<std::mutex> guard(started->mutex);
        if (!signalled && !started->completed) {
            started->abandoned = true;
            started->abandonedStream = newStream;
        } else {
            signalled = true;  // completed just as the wait ran out
            startError = started->error;
        }
    }
    if (!signalled) {
        return abandon(failure("START_TIMEOUT"));
    }
    if (startError) {
        log("startCapture failed: " + describe(*startError));
        if (isConsentCode(startError->code) || !service_->preflightScreenCaptureAccess()) {
            return abandon(failure("PERMISSION_DENIED", startError->localizedDescription));
        }
        return abandon(failure("START_FAILED", startError->localizedDescription));
    }

    std::optional<std::string> heldDeath;
    {
        std::lock_guard<std::mutex> guard(lock);
        stream = newStream;
        output = newOutput;
        starting.reset();
        heldDeath = std::move(earlyDeath);
        earlyDeath.reset();
    }
    startLivenessPoll(bundleId, target.application.processID);
    log("capturing " + target.description + "; " + std::to_string(target.ownedWindowCount) +
        " window(s) owned by " + bundleId);
    if (heldDeath) {
        // The stream reported its end while it was being started: act on it now that the
        // capture is recorded, so that the host gets its one "streamStopped".
        controlQueue->async([weakTap, weakOutput, code = *heldDeath] {
            if (auto alive = weakTap.lock()) {
                alive->outputDied(weakOutput, code);
            }
        });
    }
    return orv::Json{{"ok", true}};
}

Tap::Capture Tap::takeCapture(const TapOutput* only) {
    std::lock_guard<std::mutex> guard(lock);
    if (only != nullptr && output.get() != only) {
        return {};
    }
    return Capture{std::exchange(stream, nullptr), std::exchange(output, nullptr),
                   std::exchange(liveness, nullptr), std::exchange(watchedApplication, nullptr)};
}

void Tap::stop() {
    Capture capture = takeCapture(nullptr);
    if (capture.liveness) {
        capture.liveness->cancel();
    }
    if (capture.stream) {
        // A stop that fails or never completes does not hold the teardown up for longer.
        auto stopped = std::make_shared<Signal>();
        capture.stream->stopCapture([stopped](std::optional<PlatformError>) { stopped->notify(); });
        (void)stopped->waitFor(timeouts_.captureStop);
    }
    if (capture.output) {
        capture.output->seal();
    }
    // Returns once the buffer the audio queue may be processing is fully written.
    queue->sync([] {});
    if (capture.output) {
        capture.output->flush();
    } else {
        // A stream death may have taken the capture first; let its teardown write the
        // last frame and "streamStopped" whole before the caller replies and exits.
        controlQueue->sync([] {});
    }
}

void Tap::streamDied(const std::string& code) {
    endDeadCapture(takeCapture(nullptr), code);
}

void Tap::outputDied(const std::weak_ptr<TapOutput>& origin, const std::string& code) {
    std::shared_ptr<TapOutput> reporter = origin.lock();
    if (!reporter) {
        return;
    }
    Capture capture;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (reporter == output) {
            capture = Capture{std::exchange(stream, nullptr), std::exchange(output, nullptr),
                              std::exchange(liveness, nullptr),
                              std::exchange(watchedApplication, nullptr)};
        } else if (reporter == starting.lock()) {
            // Not recorded yet: `start` acts on the first report once it has recorded it.
            if (!earlyDeath) {
                earlyDeath = code;
            }
            return;
        } else {
            return;  // a capture already torn down, or one that never started
        }
    }
    endDeadCapture(std::move(capture), code);
}

void Tap::endDeadCapture(Capture capture, const std::string& code) {
    if (capture.liveness) {
        capture.liveness->cancel();
    }
    if (!capture.output) {
        return;
    }
    if (capture.stream) {
        capture.stream->stopCapture([](std::optional<PlatformError>) {});
    }
    capture.output->seal();
    queue->sync([] {});
    capture.output->flush();
    emit(orv::Json{{"evt", "streamStopped"}, {"error", code}});
}

void Tap::startLivenessPoll(const std::string& bundleId, std::int32_t pid) {
    std::shared_ptr<TapOutput> watched;
    {
        std::lock_guard<std::mutex> guard(lock);
        watched = output;
    }
    std::weak_ptr<Tap> weakTap = self_;
    std::weak_ptr<TapOutput> weakWatched = watched;
    // Held by the capture record, so that it is released with the capture, not with the
    // timer (which the control queue may keep until its next due time); the timer's task
    // only looks at it.
    std::shared_ptr<WatchedApplication> application = runningApplications_->watch(bundleId, pid);
    std::weak_ptr<WatchedApplication> weakApplication = application;
    const bool hasWatch = application != nullptr;
    auto timer = controlQueue->startTimer(
        timeouts_.livenessPeriod, timeouts_.livenessPeriod,
        [weakTap, weakWatched, bundleId, pid, weakApplication, hasWatch] {
            auto tap = weakTap.lock();
            std::shared_ptr<WatchedApplication> watch = weakApplication.lock();
            if (!tap || (hasWatch && !watch)) {
                return;  // the capture has been taken, and its watch with it
            }
            tap->checkLiveness(weakWatched, bundleId, pid, watch.get());
        });
    std::shared_ptr<RepeatingTimer> unused = timer;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A capture that was torn down in the meantime keeps no timer behind.
        if (watched && output == watched) {
            unused = std::exchange(liveness, timer);
            watchedApplication = std::move(application);
        }
    }
    if (unused) {
        unused->cancel();
    }
}

bool Tap::targetHasEnded(const std::string& bundleId, std::int32_t pid,
                         WatchedApplication* application) {
    if (application != nullptr) {
        return application->hasEnded();
    }
    for (const RunningApplication& app : runningApplications_->withBundleIdentifier(bundleId)) {
        // Another process with the same identifier does not count: a target that quit and
        // was launched again is gone.
        if (app.processIdentifier == pid && !app.isTerminated) {
            return false;
        }
    }
    return true;
}

void Tap::checkLiveness(const std::weak_ptr<TapOutput>& watched, const std::string& bundleId,
                        std::int32_t pid, WatchedApplication* application) {
    std::shared_ptr<TapOutput> capture = watched.lock();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!stream || !capture || output != capture) {
            return;  // nothing to watch
        }
    }
    if (!targetHasEnded(bundleId, pid, application)) {
        return;
    }
    log("target application " + bundleId + " (pid " + std::to_string(pid) + ") is gone");
    endDeadCapture(takeCapture(capture.get()), "SOURCE_GONE");
}

}  // namespace orv::listen
