// The platform's list of running applications, looked up by application identifier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::listen {

struct RunningApplication {
    std::int32_t processIdentifier = 0;
    bool isTerminated = false;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // The running applications with this identifier, possibly none.
    virtual std::vector<RunningApplication> withBundleIdentifier(const std::string& bundleId) = 0;
};

}  // namespace orv::listen
