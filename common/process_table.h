// The process table and the identity of applications on Linux.
//
// The application identifier of a process is its Flatpak application id when it runs
// inside Flatpak, otherwise the base name of its executable (a trailing " (deleted)"
// removed), or its command name when the executable link cannot be read. An
// application is a process whose parent has a different application identifier: the
// top of a tree of same-identifier processes (a browser's main process, not its
// renderers).
//
// Only processes whose real uid is this program's real uid are listed, for root as for
// everyone: another user's process is never an application of ours, even when it carries
// the same identifier (its audio and accessible objects are not in our session). The
// uid is the kernel's (/proc/PID/status), not the folder's owner. Every function reads
// the process file system at `procRoot` (the real one by default), so that tests can
// point it at a tree of their own. Nothing here throws; a process that vanishes while it
// is being read is simply left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {

inline constexpr const char* PROC_ROOT = "/proc";

struct ProcessInfo {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    std::string applicationId;
    bool zombie = false;
    std::uint32_t uid = 0;  // real uid
};

// Every visible process, in ascending pid order.
std::vector<ProcessInfo> listProcesses(const std::string& procRoot = PROC_ROOT);

// The application identifier of one process; nothing when the process does not exist
// or cannot be read.
std::optional<std::string> applicationIdOf(std::int32_t pid,
                                           const std::string& procRoot = PROC_ROOT);

struct Application {
    std::string applicationId;
    std::int32_t processID = 0;
};

// The applications among the visible processes, in ascending pid order. Zombies are
// not applications.
std::vector<Application> runningApplications(const std::string& procRoot = PROC_ROOT);

// The applications of an already listed table, in its order (listProcesses gives
// ascending pids).
std::vector<Application> applicationsIn(const std::vector<ProcessInfo>& table);

// The application that `pid` belongs to: the process itself or its nearest ancestor
// that is an application. Nothing when the process is not in the table.
std::optional<Application> applicationOf(std::int32_t pid, const std::vector<ProcessInfo>& table);

// `pid` and its ancestors, nearest first, as listProcesses would list them, up to the
// first one that cannot be read or is not ours: enough of the table to answer
// applicationsIn and applicationOf for these processes, read from a handful of files
// instead of every process on the machine.
std::vector<ProcessInfo> ancestryOf(std::int32_t pid, const std::string& procRoot = PROC_ROOT);

// The process ids of the applications of an already listed table with this identifier,
// in its order.
std::vector<std::int32_t> applicationProcessIds(const std::string& applicationId,
                                                const std::vector<ProcessInfo>& table);

// The process ids of the applications with this identifier, ascending.
std::vector<std::int32_t> runningProcessIds(const std::string& applicationId,
                                            const std::string& procRoot = PROC_ROOT);

// When the process started, in milliseconds after boot, as the kernel recorded it
// (/proc/PID/stat, to the clock tick); nothing when it cannot be read.
std::optional<std::int64_t> processStartMs(std::int32_t pid,
                                           const std::string& procRoot = PROC_ROOT);
// Now, on the same clock (CLOCK_BOOTTIME).
std::int64_t msSinceBoot();

// Whether the process exists and is not a zombie.
bool isAliveProcess(std::int32_t pid, const std::string& procRoot = PROC_ROOT);

// Whether `pid` is `ancestor` itself or one of its descendants according to `table`
// (as listed by listProcesses). A cycle or a missing parent ends the walk.
bool isSelfOrDescendant(std::int32_t pid, std::int32_t ancestor,
                        const std::vector<ProcessInfo>& table);

// The same question answered from the live process file system, reading only the
// parent chain of `pid`: cheaper than listing the whole table for one question.
bool descendsFrom(std::int32_t pid, std::int32_t ancestor, const std::string& procRoot = PROC_ROOT);

}  // namespace orv
