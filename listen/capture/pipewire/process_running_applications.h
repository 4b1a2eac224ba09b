// The running-application lookup of Linux: the applications of the process table with
// the identifier; terminated when the process is gone or a zombie.
#pragma once

#include "listen/capture/running_applications.h"

namespace orv::listen::pipewire {

class ProcessRunningApplications : public RunningApplications {
  public:
    std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleId) override;
};

}  // namespace orv::listen::pipewire
