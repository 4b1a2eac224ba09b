// An AxCommands that records what it was asked and answers with set outcomes.
#pragma once

#include <string>
#include <vector>

#include "actuate/accessibility/ax_commands.h"

namespace orv::fakes {

class FakeAxCommands : public actuate::AxCommands {
  public:
    actuate::AxOutcome snapshotOutcome{false, "snapshot not set up"};
    actuate::AxOutcome performOutcome{false, "perform not set up"};
    std::vector<std::string> snapshots;
    std::vector<actuate::AxPerformRequest> performs;

    actuate::AxOutcome snapshot(const std::string& bundleId) override {
        snapshots.push_back(bundleId);
        return snapshotOutcome;
    }
    actuate::AxOutcome perform(const actuate::AxPerformRequest& request) override {
        performs.push_back(request);
        return performOutcome;
    }
};

}  // namespace orv::fakes
