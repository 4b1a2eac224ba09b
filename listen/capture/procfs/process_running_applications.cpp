#include "listen/capture/procfs/process_running_applications.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "common/process_table.h"

namespace orv::listen::procfs {
namespace {

// A process held by its pidfd; the descriptor is closed with the watch.
class PidfdWatch : public WatchedApplication {
  public:
    explicit PidfdWatch(int fd) : fd_(fd) {}
    ~PidfdWatch() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PidfdWatch(const PidfdWatch&) = delete;
    PidfdWatch& operator=(const PidfdWatch&) = delete;

    bool hasEnded() override {
        if (fd_ < 0) {
            return true;
        }
        pollfd entry{fd_, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&entry, 1, 0);
        } while (ready < 0 && errno == EINTR);
        // A pidfd that cannot be polled says nothing more about the process: taken as
        // ended rather than watched forever.
        return ready != 0;
    }

  private:
    int fd_;
};

}  // namespace

std::vector<RunningApplication> ProcessRunningApplications::withBundleIdentifier(
    const std::string& bundleId) {
    std::vector<RunningApplication> result;
    for (std::int32_t pid : runningProcessIds(bundleId)) {
        result.push_back(RunningApplication{pid, !isAliveProcess(pid)});
    }
    return result;
}

std::unique_ptr<WatchedApplication> ProcessRunningApplications::watch(const std::string& bundleId,
                                                                      std::int32_t pid) {
#ifdef SYS_pidfd_open
    if (pid <= 0) {
        return std::make_unique<PidfdWatch>(-1);
    }
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) {
        if (errno == ESRCH) {
            return std::make_unique<PidfdWatch>(-1);  // already gone
        }
        return nullptr;  // no pidfds here (ENOSYS) or none to spare: the list answers
    }
    auto held = std::make_unique<PidfdWatch>(static_cast<int>(fd));
    // The pid was read from the process table before the descriptor was opened: the
    // process it names now must still be the application, alive, for the watch to stand
    // for it.
    const std::optional<std::string> id = applicationIdOf(pid);
    if (!id || *id != bundleId || !isAliveProcess(pid)) {
        return std::make_unique<PidfdWatch>(-1);
    }
    return held;
#else
    (void)bundleId;
    (void)pid;
    return nullptr;
#endif
}

}  // namespace orv::listen::procfs
