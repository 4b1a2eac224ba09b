#include "common/appkit/running_applications.h"
#include "listen/capture/screencapturekit/process_exit_watch.h"
#include "listen/capture/screencapturekit/screencapturekit_backend.h"

namespace orv::listen::screencapturekit {
namespace {

class WorkspaceRunningApplications : public RunningApplications {
  public:
    std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleId) override {
        std::vector<RunningApplication> running;
        for (const appkit::ListedApplication& app :
             appkit::applicationsWithBundleIdentifier(bundleId)) {
            running.push_back({app.processIdentifier, app.isTerminated});
        }
        return running;
    }

    std::unique_ptr<WatchedApplication> watch(const std::string& bundleId,
                                              std::int32_t pid) override {
        (void)bundleId;
        return watchProcessExit(pid);
    }
};

}  // namespace

std::shared_ptr<RunningApplications> makeWorkspaceRunningApplications() {
    return std::make_shared<WorkspaceRunningApplications>();
}

}  // namespace orv::listen::screencapturekit
