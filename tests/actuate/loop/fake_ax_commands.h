// An AxCommands that records what it was asked and answers with set outcomes.
#pragma once

#include <string>
#include <vector>

#include "actuate/accessibility/ax_commands.h"

namespace orv::actuate::testing {

class FakeAxCommands : public AxCommands {
  public:
    AxOutcome snapshotOutcome{false, "snapshot not set up"};
    AxOutcome performOutcome{false, "perform not set up"};
    std::vector<std::string> snapshots;
    std::vector<AxPerformRequest> performs;

    AxOutcome snapshot(const std::string& bundleId) override {
        snapshots.push_back(bundleId);
        return snapshotOutcome;
    }
    AxOutcome perform(const AxPerformRequest& request) override {
        performs.push_back(request);
        return performOutcome;
    }
};

}  // namespace orv::actuate::testing
