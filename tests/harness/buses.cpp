// The session bus and the accessibility bus it activates.
#include <algorithm>

#include "tests/harness/process.h"
#include "tests/harness/session_bus.h"
#include "tests/harness/session_state.h"

namespace orv::testing {
namespace {

constexpr std::chrono::seconds kCallTimeout{5};

}  // namespace

bool DesktopSession::State::startBus(std::string* error) {
    // The daemon's environment is what activated services get: the launcher of the
    // accessibility bus puts its socket under our XDG_RUNTIME_DIR and names it on our
    // display.
    int readyFd = -1;
    if (!launch(bus,
                {"dbus-daemon", "--session", "--address=unix:path=" + path("bus"), "--nofork",
                 "--nopidfile", "--print-address=3"},
                true, &readyFd, error)) {
        return false;
    }
    auto line = readReadyLine(bus, readyFd, error);
    if (!line) {
        return false;
    }
    busAddress = *line;
    return true;
}

bool DesktopSession::State::startAccessibility(std::string* error) {
    // The first GetAddress activates the launcher, which answers once its bus daemon runs;
    // the bus counts as up when that daemon also answers.
    std::string lastReason;
    bool up = waitUntil(
        [&] {
            auto address = detail::accessibilityBusAddress(busAddress, kCallTimeout, &lastReason);
            if (address && detail::busAnswers(*address, kCallTimeout, &lastReason)) {
                accessibilityAddress = *address;
                return true;
            }
            return false;
        },
        &bus, "the accessibility bus (org.a11y.Bus.GetAddress)", error);
    if (!up) {
        *error += "last answer: " + lastReason;
    }
    return up;
}

std::vector<pid_t> DesktopSession::State::activatedProcesses() const {
    std::vector<pid_t> pids;
    auto add = [&](pid_t pid) {
        if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
            pids.push_back(pid);
        }
    };
    if (!busAddress.empty()) {
        for (pid_t pid : detail::activatedServices(busAddress, kCallTimeout)) {
            add(pid);
            // The accessibility launcher runs its bus daemon as a child.
            for (pid_t child : detail::childrenOf(pid)) {
                add(child);
            }
        }
    }
    if (!accessibilityAddress.empty()) {
        for (pid_t pid : detail::activatedServices(accessibilityAddress, kCallTimeout)) {
            add(pid);
        }
    }
    return pids;
}

bool DesktopSession::State::stopAccessibility() {
    if (busAddress.empty()) {
        return true;
    }
    std::vector<pid_t> order;  // registry first, then the bus daemon, the launcher last
    if (!accessibilityAddress.empty()) {
        order = detail::activatedServices(accessibilityAddress, kCallTimeout);
    }
    auto launcher = detail::ownerPid(busAddress, "org.a11y.Bus", kCallTimeout);
    if (launcher) {
        for (pid_t child : detail::childrenOf(*launcher)) {
            order.push_back(child);
        }
        order.push_back(*launcher);
    }
    bool gone = true;
    for (pid_t pid : order) {
        if (!detail::stopProcess(pid, false, kStopGrace)) {
            lastError = "accessibility process " + std::to_string(pid) + " did not end";
            gone = false;
        }
    }
    accessibilityAddress.clear();
    return gone;
}

}  // namespace orv::testing
