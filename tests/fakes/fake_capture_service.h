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

namespace orv::listen::fakes {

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

class FakeStream : public CaptureStream {
  public:
    FakeStream(std::shared_ptr<ServiceThread> thread, ContentFilter filter,
               StreamConfiguration configuration, std::shared_ptr<StreamDelegate> delegate,
               std::optional<PlatformError> addOutputError, Arrival startArrival,
               std::optional<PlatformError> startError, Arrival stopArrival);

    std::optional<PlatformError> addStreamOutput(std::shared_ptr<StreamOutput> output,
                                                 StreamOutputType type,
                                                 std::shared_ptr<SerialQueue> queue) override;
    void startCapture(CompletionHandler completion) override;
    void stopCapture(CompletionHandler completion) override;

    const ContentFilter filter;
    const StreamConfiguration configuration;

    // Runs on the calling thread inside startCapture and stopCapture, before the
    // completion is scheduled; tests use them to act at exactly that moment.
    std::function<void(FakeStream&)> onStartCapture;
    std::function<void(FakeStream&)> onStopCapture;

    // Hands a buffer to the registered output on its queue, as the service does.
    void deliver(AudioSampleBuffer buffer, StreamOutputType type = StreamOutputType::audio);
    // Returns once every buffer delivered so far has been handled by the output.
    void drainDeliveries();
    // The stream stops by itself: the delegate is told on the service thread.
    void stopWithError(PlatformError error);
    // Releases a held start or stop completion (a no-op when none is held).
    void releaseStart();
    void releaseStop();

    int startRequests() const;
    int stopRequests() const;
    // Block until the count reaches `n`, at most `limit`; give whether it did.
    bool waitForStartRequests(int n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool waitForStopRequests(int n, std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    void arrive(Arrival arrival, CompletionHandler completion, std::optional<PlatformError> error,
                CompletionHandler* heldSlot);

    std::shared_ptr<ServiceThread> thread_;
    std::shared_ptr<StreamDelegate> delegate_;
    std::optional<PlatformError> addOutputError_;
    Arrival startArrival_;
    std::optional<PlatformError> startError_;
    Arrival stopArrival_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<StreamOutput> output_;
    std::shared_ptr<SerialQueue> outputQueue_;
    StreamOutputType outputType_ = StreamOutputType::audio;
    CompletionHandler heldStart_;
    CompletionHandler heldStop_;
    int startRequests_ = 0;
    int stopRequests_ = 0;
};

class FakeCaptureService : public CaptureService {
  public:
    FakeCaptureService();

    // The script; set before the session uses the service, or between commands.
    void setConsent(bool granted);
    void scriptContent(Arrival arrival, std::optional<ShareableContent> content,
                       std::optional<PlatformError> error = std::nullopt);
    void scriptAddOutputError(std::optional<PlatformError> error);
    void scriptStart(Arrival arrival, std::optional<PlatformError> error = std::nullopt);
    void scriptStop(Arrival arrival);
    // Called with each new stream before it is handed out.
    std::function<void(FakeStream&)> onStreamMade;

    bool preflightScreenCaptureAccess() override;
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ContentHandler completion) override;
    std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                              const StreamConfiguration& configuration,
                                              std::shared_ptr<StreamDelegate> delegate) override;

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
    std::optional<ShareableContent> content_;
    std::optional<PlatformError> contentError_;
    std::optional<PlatformError> addOutputError_;
    Arrival startArrival_;
    std::optional<PlatformError> startError_;
    Arrival stopArrival_;
    int contentQueries_ = 0;
    std::pair<bool, bool> lastQuery_{false, false};
    std::function<void()> heldContent_;
    std::vector<std::shared_ptr<FakeStream>> streams_;
};

class FakeRunningApplications : public RunningApplications {
  public:
    void launch(const std::string& bundleId, std::int32_t pid);
    // The process ends: listed as terminated, or no longer listed at all.
    void quit(const std::string& bundleId, std::int32_t pid, bool keepListedAsTerminated = false);

    std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleId) override;
    int lookups() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, RunningApplication>> apps_;
    int lookups_ = 0;
};

// Errors and snapshots as the tests need them.
PlatformError captureError(std::int64_t code, std::string description = "described");
ShareableApplication app(std::string bundleId, std::int32_t pid);
ShareableWindow window(const ShareableApplication& owner, std::optional<std::string> title,
                       Rect frame, bool onScreen = true);
ShareableDisplay display(std::uint32_t id, Rect frame);

}  // namespace orv::listen::fakes
