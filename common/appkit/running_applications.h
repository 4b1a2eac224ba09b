// The user's running applications as AppKit lists them, looked up by bundle identifier.
// Shared by the macOS back ends of both programs, so that orv-listen's capture target
// and orv-actuate's accessibility target are the same processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::appkit {

struct ListedApplication {
    std::int32_t processIdentifier = 0;
    bool isTerminated = false;
};

// The running applications with this bundle identifier, in AppKit's order; none for an
// identifier that is not valid UTF-8.
std::vector<ListedApplication> applicationsWithBundleIdentifier(const std::string& bundleId);

}  // namespace orv::appkit
