#include "listen/capture/pipewire/process_running_applications.h"

#include "common/process_table.h"

namespace orv::listen::pipewire {

std::vector<RunningApplication> ProcessRunningApplications::withBundleIdentifier(
    const std::string& bundleId) {
    std::vector<RunningApplication> result;
    for (std::int32_t pid : runningProcessIds(bundleId)) {
        result.push_back(RunningApplication{pid, !isAliveProcess(pid)});
    }
    return result;
}

}  // namespace orv::listen::pipewire
