#include "listen/capture/procfs/process_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <string_view>
#include <utility>

#include "common/owned_descriptor.h"
#include "common/small_file.h"

namespace orv::listen::procfs {
namespace {

std::optional<std::string> readLink(int directory, const char* name) {
    char target[MAX_PROCESS_FILE_BYTES];
    ssize_t length = readlinkat(directory, name, target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return std::nullopt;
    }
    return std::string(target, static_cast<std::size_t>(length));
}

std::string baseName(std::string path) {
    static constexpr std::string_view DELETED = " (deleted)";
    if (path.size() >= DELETED.size() &&
        path.compare(path.size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
        path.resize(path.size() - DELETED.size());
    }
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::uint32_t> socketInode(std::string_view link) {
    static constexpr std::string_view PREFIX = "socket:[";
    if (link.size() <= PREFIX.size() + 1 || link.substr(0, PREFIX.size()) != PREFIX ||
        link.back() != ']') {
        return std::nullopt;
    }
    auto digits = link.substr(PREFIX.size(), link.size() - PREFIX.size() - 1);
    std::uint32_t inode = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return inode;
}

std::vector<std::uint32_t> socketInodesOf(int processDirectory) {
    std::vector<std::uint32_t> inodes;
    OwnedDescriptor fd(
        openat(processDirectory, "fd", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return inodes;
    }
    DIR* listing = fdopendir(fd.get());
    if (listing == nullptr) {
        return inodes;
    }
    fd.release();
    std::size_t scanned = 0;
    while (dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (++scanned > MAX_SCANNED_DESCRIPTORS) {
            break;
        }
        if (auto link = readLink(dirfd(listing), entry->d_name)) {
            if (auto inode = socketInode(*link)) {
                inodes.push_back(*inode);
            }
        }
    }
    closedir(listing);
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

std::optional<ProcessRecord> read(std::int32_t pid, const std::string& procRoot) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::string path = procRoot + "/" + std::to_string(pid);
    OwnedDescriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (directory.get() < 0 || fstat(directory.get(), &info) != 0) {
        return std::nullopt;
    }
    ProcessRecord record;
    record.pid = pid;
    record.uid = static_cast<std::uint32_t>(info.st_uid);
    if (auto exe = readLink(directory.get(), "exe")) {
        record.executable = baseName(*exe);
    }
    if (auto comm = smallFileTextAt(directory.get(), "comm", MAX_PROCESS_FILE_BYTES)) {
        record.command = comm->substr(0, comm->find('\n'));
    }
    record.socketInodes = socketInodesOf(directory.get());
    return record;
}

}  // namespace

std::optional<ProcessRecord> readProcessRecord(std::int32_t pid, const std::string& procRoot) {
    try {
        return read(pid, procRoot);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace orv::listen::procfs
