#include "listen/capture/stream_reports.h"

namespace orv::listen {

void StreamReports::awaitStart(CompletionHandler completion) {
    std::lock_guard lock(mutex_);
    startCompletion_ = std::move(completion);
}

void StreamReports::completeStart(std::optional<PlatformError> error) {
    CompletionHandler completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(startCompletion_);
        startCompletion_ = nullptr;
    }
    if (completion) {
        completion(std::move(error));
    }
}

void StreamReports::fail(const PlatformError& error) {
    bool startPending = false;
    {
        std::lock_guard lock(mutex_);
        startPending = static_cast<bool>(startCompletion_);
    }
    if (startPending) {
        failureReported_ = true;
        completeStart(error);
        return;
    }
    if (stopped_ || failureReported_.exchange(true)) {
        return;
    }
    if (delegate_) {
        delegate_->didStopWithError(error);
    }
}

}  // namespace orv::listen
