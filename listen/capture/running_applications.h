// The platform's list of running applications, looked up by application identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::listen {

struct RunningApplication {
    std::int32_t processIdentifier = 0;
    bool isTerminated = false;
};

// One running application watched for as long as a capture of it runs. Asking it costs
// a look at that one process, not the list, and a process that later takes the same pid
// is not mistaken for it.
class WatchedApplication {
  public:
    virtual ~WatchedApplication() = default;
    // Whether the watched process has ended (a zombie has). Never blocks.
    virtual bool hasEnded() = 0;
};

class RunningApplications {
  public:
    virtual ~RunningApplications() = default;
    // The running applications with this identifier, possibly none.
    virtual std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleId) = 0;
    // A watch on the application `pid` with this identifier, taken when its capture
    // starts. Nothing when the platform cannot watch it; its liveness is then looked up
    // by identifier at every check.
    virtual std::unique_ptr<WatchedApplication> watch(const std::string& bundleId,
                                                      std::int32_t pid) {
        (void)bundleId;
        (void)pid;
        return nullptr;
    }
};

}  // namespace orv::listen
