#include "tests/fakes/fake_capture_service.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <utility>

namespace orv::fakes {

using namespace listen;

ServiceThread::ServiceThread() : queue_(std::make_shared<SerialQueue>("test.fake.service")) {}

void ServiceThread::run(std::function<void()> task) {
    queue_->async(std::move(task));
}

void ServiceThread::runAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    // A timer whose later runs do nothing; it is dropped with the queue.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    queue_->startTimer(delay, std::chrono::hours(24), [fired, task = std::move(task)] {
        if (!fired->exchange(true)) {
            task();
        }
    });
}

void ServiceThread::drain() {
    queue_->sync([] {});
}

FakeStream::FakeStream(std::shared_ptr<ServiceThread> thread, ContentFilter filter,
                       StreamConfiguration configuration, std::shared_ptr<StreamDelegate> delegate,
                       std::optional<PlatformError> addOutputError, Arrival startArrival,
                       std::optional<PlatformError> startError, Arrival stopArrival)
    : filter(std::move(filter)),
      configuration(configuration),
      thread_(std::move(thread)),
      delegate_(std::move(delegate)),
      addOutputError_(std::move(addOutputError)),
      startArrival_(startArrival),
      startError_(std::move(startError)),
      stopArrival_(stopArrival) {}

std::optional<PlatformError> FakeStream::addStreamOutput(std::shared_ptr<StreamOutput> output,
                                                         StreamOutputType type,
                                                         std::shared_ptr<SerialQueue> queue) {
    if (addOutputError_) {
        return addOutputError_;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    output_ = std::move(output);
    outputType_ = type;
    outputQueue_ = std::move(queue);
    return std::nullopt;
}

void FakeStream::arrive(Arrival arrival, CompletionHandler completion,
                        std::optional<PlatformError> error, CompletionHandler* heldSlot) {
    auto task = [completion = std::move(completion), error] { completion(error); };
    switch (arrival.when) {
        case Arrival::When::atOnce:
            thread_->run(std::move(task));
            break;
        case Arrival::When::late:
            thread_->runAfter(arrival.delay, std::move(task));
            break;
        case Arrival::When::never:
            break;
        case Arrival::When::held: {
            std::lock_guard<std::mutex> guard(mutex_);
            *heldSlot = [task](std::optional<PlatformError>) { task(); };
            break;
        }
    }
}

void FakeStream::startCapture(CompletionHandler completion) {
    // The hook runs first, so that whoever waits for the request sees its effects.
    if (onStartCapture) {
        onStartCapture(*this);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++startRequests_;
    }
    changed_.notify_all();
    arrive(startArrival_, std::move(completion), startError_, &heldStart_);
}

void FakeStream::stopCapture(CompletionHandler completion) {
    // The hook runs first, so that whoever waits for the request sees its effects.
    if (onStopCapture) {
        onStopCapture(*this);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++stopRequests_;
    }
    changed_.notify_all();
    arrive(stopArrival_, std::move(completion), std::nullopt, &heldStop_);
}

void FakeStream::deliver(AudioSampleBuffer buffer, StreamOutputType type) {
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        output = output_;
        queue = outputQueue_;
    }
    if (!output || !queue) {
        return;
    }
    queue->async([output, buffer = std::move(buffer), type] {
        output->didOutputSampleBuffer(buffer, type);
    });
}

void FakeStream::drainDeliveries() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue = outputQueue_;
    }
    if (queue) {
        queue->sync([] {});
    }
}

void FakeStream::stopWithError(PlatformError error) {
    std::shared_ptr<StreamDelegate> delegate = delegate_;
    thread_->run([delegate, error] {
        if (delegate) {
            delegate->didStopWithError(error);
        }
    });
}

void FakeStream::releaseStart() {
    CompletionHandler held;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held = std::exchange(heldStart_, nullptr);
    }
    if (held) {
        held(std::nullopt);
    }
}

void FakeStream::releaseStop() {
    CompletionHandler held;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held = std::exchange(heldStop_, nullptr);
    }
    if (held) {
        held(std::nullopt);
    }
}

int FakeStream::startRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return startRequests_;
}

int FakeStream::stopRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopRequests_;
}

bool FakeStream::waitForStartRequests(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return startRequests_ >= n; });
}

bool FakeStream::waitForStopRequests(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return stopRequests_ >= n; });
}

FakeCaptureService::FakeCaptureService() : thread_(std::make_shared<ServiceThread>()) {}

void FakeCaptureService::setConsent(bool granted) {
    std::lock_guard<std::mutex> guard(mutex_);
    consent_ = granted;
}

void FakeCaptureService::scriptContent(Arrival arrival, std::optional<ShareableContent> content,
                                       std::optional<PlatformError> error) {
    std::lock_guard<std::mutex> guard(mutex_);
    contentArrival_ = arrival;
    content_ = std::move(content);
    contentError_ = std::move(error);
}

void FakeCaptureService::scriptAddOutputError(std::optional<PlatformError> error) {
    std::lock_guard<std::mutex> guard(mutex_);
    addOutputError_ = std::move(error);
}

void FakeCaptureService::scriptStart(Arrival arrival, std::optional<PlatformError> error) {
    std::lock_guard<std::mutex> guard(mutex_);
    startArrival_ = arrival;
    startError_ = std::move(error);
}

void FakeCaptureService::scriptStop(Arrival arrival) {
    std::lock_guard<std::mutex> guard(mutex_);
    stopArrival_ = arrival;
}

bool FakeCaptureService::preflightScreenCaptureAccess() {
    std::lock_guard<std::mutex> guard(mutex_);
    return consent_;
}

void FakeCaptureService::getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                             ContentHandler completion) {
    std::function<void()> task;
    Arrival arrival;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++contentQueries_;
        lastQuery_ = {excludeDesktopWindows, onScreenWindowsOnly};
        arrival = contentArrival_;
        task = [completion = std::move(completion), content = content_, error = contentError_] {
            completion(content, error);
        };
        if (arrival.when == Arrival::When::held) {
            heldContent_ = std::move(task);
            return;
        }
    }
    changed_.notify_all();
    if (arrival.when == Arrival::When::atOnce) {
        thread_->run(std::move(task));
    } else if (arrival.when == Arrival::When::late) {
        thread_->runAfter(arrival.delay, std::move(task));
    }
}

void FakeCaptureService::releaseContent() {
    std::function<void()> held;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held = std::exchange(heldContent_, nullptr);
    }
    if (held) {
        thread_->run(std::move(held));
    }
}

std::shared_ptr<CaptureStream> FakeCaptureService::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    std::shared_ptr<StreamDelegate> delegate) {
    std::shared_ptr<FakeStream> stream;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stream =
            std::make_shared<FakeStream>(thread_, filter, configuration, std::move(delegate),
                                         addOutputError_, startArrival_, startError_, stopArrival_);
    }
    if (onStreamMade) {
        onStreamMade(*stream);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        streams_.push_back(stream);
    }
    changed_.notify_all();
    return stream;
}

int FakeCaptureService::contentQueries() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return contentQueries_;
}

std::pair<bool, bool> FakeCaptureService::lastContentQuery() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastQuery_;
}

std::vector<std::shared_ptr<FakeStream>> FakeCaptureService::streams() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return streams_;
}

std::shared_ptr<FakeStream> FakeCaptureService::waitForStream(std::size_t index,
                                                              std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return streams_.size() > index; })) {
        return nullptr;
    }
    return streams_[index];
}

void FakeRunningApplications::launch(const std::string& bundleId, std::int32_t pid) {
    std::lock_guard<std::mutex> guard(mutex_);
    apps_.push_back({bundleId, RunningApplication{pid, false}});
}

void FakeRunningApplications::quit(const std::string& bundleId, std::int32_t pid,
                                   bool keepListedAsTerminated) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = apps_.begin(); it != apps_.end();) {
        if (it->first == bundleId && it->second.processIdentifier == pid) {
            if (keepListedAsTerminated) {
                it->second.isTerminated = true;
                ++it;
            } else {
                it = apps_.erase(it);
            }
        } else {
            ++it;
        }
    }
}

std::vector<RunningApplication> FakeRunningApplications::withBundleIdentifier(
    const std::string& bundleId) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++lookups_;
    std::vector<RunningApplication> found;
    for (const auto& [id, running] : apps_) {
        if (id == bundleId) {
            found.push_back(running);
        }
    }
    return found;
}

// A watch on one (identifier, pid): it ends once that entry quits, and stays ended.
class FakeWatch : public listen::WatchedApplication {
  public:
    FakeWatch(std::shared_ptr<FakeRunningApplications> apps, std::string bundleId, std::int32_t pid)
        : apps_(std::move(apps)), bundleId_(std::move(bundleId)), pid_(pid) {}
    ~FakeWatch() override {
        std::function<void(int)> onRelease;
        int lookups = 0;
        {
            std::lock_guard<std::mutex> guard(apps_->mutex_);
            --apps_->openWatches_;
            onRelease = apps_->onRelease_;
            lookups = apps_->lookups_;
        }
        if (onRelease) {
            onRelease(lookups);
        }
    }
    bool hasEnded() override {
        std::lock_guard<std::mutex> guard(apps_->mutex_);
        ended_ = ended_ || !apps_->runs(bundleId_, pid_);
        return ended_;
    }

  private:
    std::shared_ptr<FakeRunningApplications> apps_;
    std::string bundleId_;
    std::int32_t pid_;
    bool ended_ = false;
};

void FakeRunningApplications::watchProcesses(std::function<void(int lookups)> onRelease) {
    std::lock_guard<std::mutex> guard(mutex_);
    watches_ = true;
    onRelease_ = std::move(onRelease);
}

bool FakeRunningApplications::runs(const std::string& bundleId, std::int32_t pid) const {
    for (const auto& [id, running] : apps_) {
        if (id == bundleId && running.processIdentifier == pid && !running.isTerminated) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<WatchedApplication> FakeRunningApplications::watch(const std::string& bundleId,
                                                                   std::int32_t pid) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!watches_) {
            return nullptr;
        }
        ++openWatches_;
    }
    return std::make_unique<FakeWatch>(shared_from_this(), bundleId, pid);
}

int FakeRunningApplications::openWatches() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return openWatches_;
}

int FakeRunningApplications::lookups() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lookups_;
}

PlatformError captureError(std::int64_t code, std::string description) {
    PlatformError error;
    error.domain = CAPTURE_ERROR_DOMAIN;
    error.code = code;
    error.localizedDescription = description;
    error.fullDescription = "Error Domain=" + error.domain + " Code=" + std::to_string(code) +
                            " \"" + description + "\"";
    return error;
}

ShareableApplication app(std::string bundleId, std::int32_t pid) {
    return ShareableApplication{std::move(bundleId), pid};
}

ShareableWindow window(const ShareableApplication& owner, std::optional<std::string> title,
                       Rect frame, bool onScreen) {
    ShareableWindow w;
    w.owningApplication = owner;
    w.title = std::move(title);
    w.frame = frame;
    w.isOnScreen = onScreen;
    return w;
}

ShareableDisplay display(std::uint32_t id, Rect frame) {
    return ShareableDisplay{id, frame};
}

}  // namespace orv::fakes
