// A scriptable capture service and running-application list for tests of orv-listen.
//
// Every completion of the service arrives in one of four ways (Arrival): at once, late
// (after a delay), never, or held until the test releases it. Completions and stop
// reports run on the fake's own service thread, as a real service's would; sample
// buffers run on the queue the output was registered with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/serial_queue.h"
#include "listen/capture/capture_service.h"
#include "listen/capture/running_applications.h"

namespace orv::fakes {

struct Arrival {
    enum class When { atOnce, late, never, held };
    When when = When::atOnce;
    std::chrono::milliseconds delay{0};

    static Arrival atOnce() { return {}; }
    static Arrival late(std::chrono::milliseconds delay) { return {When::late, delay}; }
    static Arrival never() { return {When::never, {}}; }
    static Arrival held() { return {When::held, {}}; }
};

// The thread on which the fake service runs completions and stop reports, in order.
// Late completions that have not arrived when it is destroyed never arrive.
class ServiceThread {
  public:
    ServiceThread();
    void run(std::function<void()> task);
    void runAfter(std::chrono::milliseconds delay, std::function<void()> task);
    // Returns once every task submitted so far has run.
    void drain();

  private:
    std::shared_ptr<SerialQueue> queue_;
};

class FakeCaptureService;

class FakeStream : public listen::CaptureStream {
  public:
    FakeStream(std::shared_ptr<ServiceThread> thread, listen::ContentFilter filter,
               listen::StreamConfiguration configuration,
               std::shared_ptr<listen::StreamDelegate> delegate,
               std::optional<listen::PlatformError> addOutputError, Arrival startArrival,
               std::optional<listen::PlatformError> startError, Arrival stopArrival);

    std::optional<listen::PlatformError> addStreamOutput(
        std::shared_ptr<listen::StreamOutput> output, listen::StreamOutputType type,
        std::shared_ptr<SerialQueue> queue) override;
    void startCapture(listen::CompletionHandler completion) override;
    void stopCapture(listen::CompletionHandler completion) override;

    const listen::ContentFilter filter;
    const listen::StreamConfiguration configuration;

    // Runs on the calling thread inside startCapture and stopCapture, before the
    // completion is scheduled; tests use them to act at exactly that moment.
    std::function<void(FakeStream&)> onStartCapture;
    std::function<void(FakeStream&)> onStopCapture;

    // Hands a buffer to the registered output on its queue, as the service does.
    void deliver(listen::AudioSampleBuffer buffer,
                 listen::StreamOutputType type = listen::StreamOutputType::audio);
    // Returns once every buffer delivered so far has been handled by the output.
    void drainDeliveries();
    // The stream stops by itself: the delegate is told on the service thread.
    void stopWithError(listen::PlatformError error);
    // Releases a held start or stop completion (a no-op when none is held).
    void releaseStart();
    void releaseStop();

    int startRequests() const;
    int stopRequests() const;
    // Block until the count reaches `n`, at most `limit`; give whether it did.
    bool waitForStartRequests(int n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool waitForStopRequests(int n, std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    void arrive(Arrival arrival, listen::CompletionHandler completion,
                std::optional<listen::PlatformError> error, listen::CompletionHandler* heldSlot);

    std::shared_ptr<ServiceThread> thread_;
    std::shared_ptr<listen::StreamDelegate> delegate_;
    std::optional<listen::PlatformError> addOutputError_;
    Arrival startArrival_;
    std::optional<listen::PlatformError> startError_;
    Arrival stopArrival_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<listen::StreamOutput> output_;
    std::shared_ptr<SerialQueue> outputQueue_;
    listen::StreamOutputType outputType_ = listen::StreamOutputType::audio;
    listen::CompletionHandler heldStart_;
    listen::CompletionHandler heldStop_;
    int startRequests_ = 0;
    int stopRequests_ = 0;
};

class FakeCaptureService : public listen::CaptureService {
  public:
    FakeCaptureService();

    // The script; set before the session uses the service, or between commands.
    void setConsent(bool granted);
    void scriptContent(Arrival arrival, std::optional<listen::ShareableContent> content,
                       std::optional<listen::PlatformError> error = std::nullopt);
    void scriptAddOutputError(std::optional<listen::PlatformError> error);
    void scriptStart(Arrival arrival, std::optional<listen::PlatformError> error = std::nullopt);
    void scriptStop(Arrival arrival);
    // Called with each new stream before it is handed out.
    std::function<void(FakeStream&)> onStreamMade;

    bool preflightScreenCaptureAccess() override;
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             listen::CaptureService::ContentHandler completion) override;
    std::shared_ptr<listen::CaptureStream> makeStream(
        const listen::ContentFilter& filter, const listen::StreamConfiguration& configuration,
        std::shared_ptr<listen::StreamDelegate> delegate) override;

    // Observations.
    int contentQueries() const;
    // The arguments of the last content query: exclude desktop windows, on-screen only.
    std::pair<bool, bool> lastContentQuery() const;
    std::vector<std::shared_ptr<FakeStream>> streams() const;
    // The `index`-th stream made (from 0), waiting for it at most `limit`.
    std::shared_ptr<FakeStream> waitForStream(
        std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Releases a held content completion.
    void releaseContent();

    std::shared_ptr<ServiceThread> serviceThread() const { return thread_; }

  private:
    std::shared_ptr<ServiceThread> thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool consent_ = true;
    Arrival contentArrival_;
    std::optional<listen::ShareableContent> content_;
    std::optional<listen::PlatformError> contentError_;
    std::optional<listen::PlatformError> addOutputError_;
    Arrival startArrival_;
    std::optional<listen::PlatformError> startError_;
    Arrival stopArrival_;
    int contentQueries_ = 0;
    std::pair<bool, bool> lastQuery_{false, false};
    std::function<void()> heldContent_;
    std::vector<std::shared_ptr<FakeStream>> streams_;
};

// The platform's list of applications. Without watchProcesses() it gives no watches, so
// the liveness check looks the target up by identifier; with it,
// a watch is given (as a pidfd would be), which ends when that very process
// quits or is listed as terminated, and is not counted as a lookup.
class FakeRunningApplications : public listen::RunningApplications,
                                public std::enable_shared_from_this<FakeRunningApplications> {
  public:
    void launch(const std::string& bundleId, std::int32_t pid);
    // The process ends: listed as terminated, or no longer listed at all.
    void quit(const std::string& bundleId, std::int32_t pid, bool keepListedAsTerminated = false);
    // Watches are given from now on; `onRelease` runs when one is destroyed, with the
    // number of lookups so far.
    void watchProcesses(std::function<void(int lookups)> onRelease = {});

    std::vector<listen::RunningApplication> withBundleIdentifier(
        const std::string& bundleId) override;
    std::unique_ptr<listen::WatchedApplication> watch(const std::string& bundleId,
                                                      std::int32_t pid) override;
    int lookups() const;
    // Watches given and not yet destroyed.
    int openWatches() const;

  private:
    friend class FakeWatch;
    bool runs(const std::string& bundleId, std::int32_t pid) const;  // with mutex_ held

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, listen::RunningApplication>> apps_;
    int lookups_ = 0;
    bool watches_ = false;
    int openWatches_ = 0;
    std::function<void(int)> onRelease_;
};

// Errors and snapshots as the tests need them.
listen::PlatformError captureError(std::int64_t code, std::string description = "described");
listen::ShareableApplication app(std::string bundleId, std::int32_t pid);
listen::ShareableWindow window(const listen::ShareableApplication& owner,
                               std::optional<std::string> title, listen::Rect frame,
                               bool onScreen = true);
listen::ShareableDisplay display(std::uint32_t id, listen::Rect frame);

}  // namespace orv::fakes
