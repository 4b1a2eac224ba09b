// What a capture stream's back end reports, and how often: the start's completion runs at
// most once; a failure while the start is pending completes it with that error; a failure
// after it reaches the delegate once, and none reaches it once the stream was stopped.
// Safe from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "listen/capture/capture_service.h"

namespace orv::listen {

class StreamReports {
  public:
    explicit StreamReports(std::shared_ptr<StreamDelegate> delegate)
        : delegate_(std::move(delegate)) {}

    void awaitStart(CompletionHandler completion);
    // Runs the start's completion, if it has not run yet.
    void completeStart(std::optional<PlatformError> error);
    // The stream failed: the pending start's completion, or else the delegate, once.
    void fail(const PlatformError& error);

    void markStopped() { stopped_ = true; }
    bool stopped() const { return stopped_; }

  private:
    std::shared_ptr<StreamDelegate> delegate_;
    std::mutex mutex_;
    CompletionHandler startCompletion_;
    std::atomic<bool> failureReported_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace orv::listen
