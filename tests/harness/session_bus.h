// Short, bounded conversations with a D-Bus daemon of the session. Internal to the harness.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing::detail {

// Asks the bus at `busAddress` for the accessibility bus (org.a11y.Bus.GetAddress), which
// activates its launcher on the first call. The address, or nothing and the reason.
std::optional<std::string> accessibilityBusAddress(const std::string& busAddress,
                                                   std::chrono::milliseconds timeout,
                                                   std::string* error);

// True when a bus daemon at `address` accepts a connection and answers Hello.
bool busAnswers(const std::string& address, std::chrono::milliseconds timeout, std::string* error);

// Pid of the connection that owns `name` on the bus, when it is owned.
std::optional<pid_t> ownerPid(const std::string& busAddress, const std::string& name,
                              std::chrono::milliseconds timeout);

// Pids of the services the bus started by activation and that still own their name.
std::vector<pid_t> activatedServices(const std::string& busAddress,
                                     std::chrono::milliseconds timeout);

}  // namespace orv::testing::detail
