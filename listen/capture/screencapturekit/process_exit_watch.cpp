#include "listen/capture/screencapturekit/process_exit_watch.h"

#include <sys/event.h>
#include <unistd.h>

#include <cerrno>

#include "common/owned_descriptor.h"

namespace orv::listen::screencapturekit {
namespace {

class ProcessExitWatch : public WatchedApplication {
  public:
    ProcessExitWatch(int queue, bool endedAlready) : queue_(queue), ended_(endedAlready) {}

    bool hasEnded() override {
        if (ended_) {
            return true;
        }
        struct kevent event {};
        const struct timespec noWait {};
        const int count = kevent(queue_.get(), nullptr, 0, &event, 1, &noWait);
        if (count > 0 && (event.fflags & NOTE_EXIT) != 0) {
            ended_ = true;
        }
        return ended_;
    }

  private:
    OwnedDescriptor queue_;
    bool ended_;
};

}  // namespace

std::unique_ptr<WatchedApplication> watchProcessExit(std::int32_t pid) {
    OwnedDescriptor queue(kqueue());
    if (queue.get() < 0) {
        return nullptr;
    }
    struct kevent change {};
    EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0,
           nullptr);
    const bool registered = kevent(queue.get(), &change, 1, nullptr, 0, nullptr) == 0;
    // ESRCH: no such process. Assumed, not confirmed from the documentation: a process
    // that has exited and waits to be reaped is refused the same way, so it reads as
    // ended like any zombie.
    if (!registered && errno != ESRCH) {
        return nullptr;
    }
    return std::make_unique<ProcessExitWatch>(queue.release(), !registered);
}

}  // namespace orv::listen::screencapturekit
