#include "common/process_table.h"

#include "common/small_file.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>

namespace orv {
namespace {

std::string processDir(const std::string& procRoot, std::int32_t pid) {
    return procRoot + "/" + std::to_string(pid);
}

std::optional<std::int32_t> parsePid(std::string_view text) {
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

struct StatFields {
    std::int32_t parentPid = 0;
    bool zombie = false;
    std::uint64_t startTicks = 0;  // clock ticks after boot
};

// /proc/PID/stat: "pid (comm) state ppid ...". The command name may itself hold
// parentheses and blanks, so the fields are read after the last closing parenthesis.
std::optional<StatFields> readStat(const std::string& dir) {
    auto text = smallFileText(dir + "/stat");
    if (!text) {
        return std::nullopt;
    }
    auto close = text->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream rest(text->substr(close + 1));
    char state = 0;
    long long parent = 0;
    if (!(rest >> state >> parent)) {
        return std::nullopt;
    }
    StatFields fields{static_cast<std::int32_t>(parent), state == 'Z' || state == 'X'};
    // Fields 5 to 21 (process group .. itrealvalue), then 22, the start time.
    std::string skipped;
    for (int field = 5; field <= 21 && rest >> skipped; ++field) {
    }
    unsigned long long start = 0;
    if (rest >> start) {
        fields.startTicks = start;
    }
    return fields;
}

// The real uid of the process: the first figure of the "Uid:" line of /proc/PID/status.
// The owner of /proc/PID is no substitute: it is the effective uid, and root's for a
// process that made itself undumpable.
std::optional<std::uint32_t> readRealUid(const std::string& dir) {
    auto text = smallFileText(dir + "/status");
    if (!text) {
        return std::nullopt;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Uid:", 0) != 0) {
            continue;
        }
        std::istringstream fields(line.substr(4));
        long long uid = -1;
        if (!(fields >> uid) || uid < 0 || uid > 0xFFFFFFFFll) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(uid);
    }
    return std::nullopt;
}

// The "name" key of the [Application] group of a .flatpak-info key file.
std::optional<std::string> flatpakInfoName(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool inApplication = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            inApplication = line.rfind("[Application]", 0) == 0;
            continue;
        }
        if (inApplication && line.rfind("name=", 0) == 0) {
            std::string name = line.substr(5);
            if (!name.empty()) {
                return name;
            }
        }
    }
    return std::nullopt;
}

// Flatpak puts each application instance in a systemd scope named
// "app-flatpak-APPID-NUMBER.scope".
std::optional<std::string> flatpakCgroupName(const std::string& text) {
    static constexpr std::string_view PREFIX = "app-flatpak-";
    static constexpr std::string_view SUFFIX = ".scope";
    auto start = text.find(PREFIX);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    start += PREFIX.size();
    auto end = text.find(SUFFIX, start);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string scope = text.substr(start, end - start);
    auto dash = scope.rfind('-');
    if (dash == std::string::npos || dash == 0) {
        return std::nullopt;
    }
    return scope.substr(0, dash);
}

std::optional<std::string> flatpakId(const std::string& dir) {
    // The file lies in the process's own mount namespace, where its owner can put a FIFO,
    // a device or a huge file: readSmallFile neither blocks on nor swallows those.
    SmallFileRead info = readSmallFile(dir + "/root/.flatpak-info");
    if (info.outcome == SmallFileRead::Outcome::read) {
        return flatpakInfoName(info.text);
    }
    // Every Flatpak sandbox has the file; only when the process's root cannot be looked
    // into, or holds something other than a key file, does its cgroup have to tell.
    if (info.outcome == SmallFileRead::Outcome::openFailed &&
        (info.error == ENOENT || info.error == ENOTDIR)) {
        return std::nullopt;
    }
    if (auto cgroup = smallFileText(dir + "/cgroup")) {
        return flatpakCgroupName(*cgroup);
    }
    return std::nullopt;
}

std::optional<std::string> executableName(const std::string& dir) {
    char target[4096];
    ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    std::string path(target, static_cast<std::size_t>(length));
    static constexpr std::string_view DELETED = " (deleted)";
    if (path.size() >= DELETED.size() &&
        path.compare(path.size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
        path.resize(path.size() - DELETED.size());
    }
    auto slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        return std::nullopt;
    }
    return base;
}

std::optional<std::string> commandName(const std::string& dir) {
    auto text = smallFileText(dir + "/comm");
    if (!text) {
        return std::nullopt;
    }
    while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) {
        text->pop_back();
    }
    if (text->empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> identityOfDir(const std::string& dir) {
    if (auto id = flatpakId(dir)) {
        return id;
    }
    if (auto id = executableName(dir)) {
        return id;
    }
    return commandName(dir);
}

// Another user's process is never one of our applications, whatever it is called: its
// audio is not in our audio server and its accessible objects are not on our bus. Root
// is no exception.
bool isOurs(std::uint32_t realUid) {
    return realUid == static_cast<std::uint32_t>(getuid());
}

// One process as listed: nothing when it is not ours or cannot be read.
std::optional<ProcessInfo> readOurProcess(const std::string& procRoot, std::int32_t pid) {
    std::string dir = processDir(procRoot, pid);
    auto uid = readRealUid(dir);
    if (!uid || !isOurs(*uid)) {
        return std::nullopt;
    }
    auto stat = readStat(dir);
    auto id = identityOfDir(dir);
    if (!stat || !id) {
        return std::nullopt;
    }
    return ProcessInfo{pid, stat->parentPid, *id, stat->zombie, *uid};
}

}  // namespace

std::vector<ProcessInfo> listProcesses(const std::string& procRoot) {
    std::vector<ProcessInfo> result;
    DIR* directory = opendir(procRoot.c_str());
    if (directory == nullptr) {
        return result;
    }
    while (dirent* entry = readdir(directory)) {
        auto pid = parsePid(entry->d_name);
        if (!pid) {
            continue;
        }
        if (auto process = readOurProcess(procRoot, *pid)) {
            result.push_back(std::move(*process));
        }
    }
    closedir(directory);
    std::sort(result.begin(), result.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return result;
}

std::vector<ProcessInfo> ancestryOf(std::int32_t pid, const std::string& procRoot) {
    std::vector<ProcessInfo> chain;
    std::int32_t current = pid;
    // A process tree is far shallower than this; the bound only guards against a loop.
    while (current > 0 && chain.size() < 4096) {
        std::optional<ProcessInfo> process = readOurProcess(procRoot, current);
        if (!process) {
            break;
        }
        chain.push_back(*process);
        if (process->parentPid == current) {
            break;
        }
        current = process->parentPid;
    }
    return chain;
}

std::optional<std::string> applicationIdOf(std::int32_t pid, const std::string& procRoot) {
    if (pid <= 0) {
        return std::nullopt;
    }
    return identityOfDir(processDir(procRoot, pid));
}

namespace {

using PidIndex = std::map<std::int32_t, const ProcessInfo*>;

PidIndex indexByPid(const std::vector<ProcessInfo>& table) {
    PidIndex byPid;
    for (const auto& process : table) {
        byPid[process.pid] = &process;
    }
    return byPid;
}

// A parent we cannot see (another user's, or pid 0) has, as far as we can tell, another
// identity.
bool isApplication(const ProcessInfo& process, const PidIndex& byPid) {
    auto parent = byPid.find(process.parentPid);
    return parent == byPid.end() || parent->second->applicationId != process.applicationId;
}

}  // namespace

std::vector<Application> applicationsIn(const std::vector<ProcessInfo>& table) {
    PidIndex byPid = indexByPid(table);
    std::vector<Application> result;
    for (const auto& process : table) {
        if (!process.zombie && isApplication(process, byPid)) {
            result.push_back(Application{process.applicationId, process.pid});
        }
    }
    return result;
}

std::optional<Application> applicationOf(std::int32_t pid, const std::vector<ProcessInfo>& table) {
    PidIndex byPid = indexByPid(table);
    auto current = byPid.find(pid);
    for (std::size_t steps = 0; current != byPid.end() && steps <= table.size(); ++steps) {
        const ProcessInfo& process = *current->second;
        if (isApplication(process, byPid)) {
            return Application{process.applicationId, process.pid};
        }
        current = byPid.find(process.parentPid);
    }
    return std::nullopt;
}

std::vector<Application> runningApplications(const std::string& procRoot) {
    return applicationsIn(listProcesses(procRoot));
}

std::vector<std::int32_t> applicationProcessIds(const std::string& applicationId,
                                                const std::vector<ProcessInfo>& table) {
    std::vector<std::int32_t> result;
    for (const auto& application : applicationsIn(table)) {
        if (application.applicationId == applicationId) {
            result.push_back(application.processID);
        }
    }
    return result;
}

std::vector<std::int32_t> runningProcessIds(const std::string& applicationId,
                                            const std::string& procRoot) {
    return applicationProcessIds(applicationId, listProcesses(procRoot));
}

std::optional<std::int64_t> processStartMs(std::int32_t pid, const std::string& procRoot) {
    if (pid <= 0) {
        return std::nullopt;
    }
    auto stat = readStat(processDir(procRoot, pid));
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!stat || stat->startTicks == 0 || ticksPerSecond <= 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(stat->startTicks * 1000 / ticksPerSecond);
}

std::int64_t msSinceBoot() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool isAliveProcess(std::int32_t pid, const std::string& procRoot) {
    if (pid <= 0) {
        return false;
    }
    auto stat = readStat(processDir(procRoot, pid));
    return stat && !stat->zombie;
}

bool isSelfOrDescendant(std::int32_t pid, std::int32_t ancestor,
                        const std::vector<ProcessInfo>& table) {
    std::map<std::int32_t, std::int32_t> parentOf;
    for (const auto& process : table) {
        parentOf[process.pid] = process.parentPid;
    }
    std::int32_t current = pid;
    for (std::size_t steps = 0; steps <= table.size(); ++steps) {
        if (current == ancestor) {
            return true;
        }
        auto parent = parentOf.find(current);
        if (parent == parentOf.end() || parent->second == current || parent->second <= 0) {
            return false;
        }
        current = parent->second;
    }
    return false;
}

bool descendsFrom(std::int32_t pid, std::int32_t ancestor, const std::string& procRoot) {
    std::int32_t current = pid;
    // A process tree is far shallower than this; the bound only guards against a loop.
    for (int steps = 0; steps < 4096 && current > 0; ++steps) {
        if (current == ancestor) {
            return true;
        }
        auto stat = readStat(processDir(procRoot, current));
        if (!stat || stat->parentPid == current) {
            return false;
        }
        current = stat->parentPid;
    }
    return false;
}

}  // namespace orv
