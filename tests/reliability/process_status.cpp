#include "tests/reliability/process_status.h"

#include <fstream>
#include <string>

namespace orv::reliability {
namespace {

long statusField(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

}  // namespace

long residentKiB(pid_t pid) {
    return statusField(pid, "VmRSS:");
}

long peakResidentKiB(pid_t pid) {
    return statusField(pid, "VmHWM:");
}

std::string processName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace orv::reliability
