// The running-application lookup of Linux: the applications of the process table with
// the identifier; terminated when the process is gone or a zombie. A watched application
// is held by a pidfd (pidfd_open(2)) opened on its pid: it turns readable when that very
// process ends, so a check costs one poll(2) and a reused pid cannot pass for it.
#pragma once

#include "listen/capture/running_applications.h"

namespace orv::listen::procfs {

class ProcessRunningApplications : public RunningApplications {
  public:
    std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleId) override;
    // Nothing when the kernel has no pidfds (the check then falls back to the list).
    std::unique_ptr<WatchedApplication> watch(const std::string& bundleId,
                                              std::int32_t pid) override;
};

}  // namespace orv::listen::procfs
