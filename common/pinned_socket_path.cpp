#include "common/pinned_socket_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orv {

namespace {

bool ownedByUsOrRoot(const struct stat& st) {
    return st.st_uid == getuid() || st.st_uid == 0;
}

}  // namespace

std::optional<PinnedSocketPath> PinnedSocketPath::pin(const std::string& path, std::string* why) {
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    const auto slash = path.rfind('/');
    if (path.empty() || path.front() != '/' || slash == std::string::npos ||
        slash + 1 == path.size()) {
        reason = "not an absolute path to a socket: " + path;
        return std::nullopt;
    }
    const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const int folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        reason = "cannot open " + folderPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat folderStat {};
    struct stat socketStat {};
    if (fstat(folder, &folderStat) != 0 ||
        fstatat(folder, name.c_str(), &socketStat, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = "cannot read " + path + ": " + std::strerror(errno);
        close(folder);
        return std::nullopt;
    }
    if (!S_ISSOCK(socketStat.st_mode)) {
        reason = path + " is not a socket";
        close(folder);
        return std::nullopt;
    }
    const bool othersWrite = (folderStat.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool stickyAndOurs = (folderStat.st_mode & S_ISVTX) != 0 && socketStat.st_uid == getuid();
    if (!ownedByUsOrRoot(folderStat) || (othersWrite && !stickyAndOurs)) {
        reason = path + " is in a folder where another user can replace it";
        close(folder);
        return std::nullopt;
    }
    return PinnedSocketPath(folder, "/proc/self/fd/" + std::to_string(folder) + "/" + name);
}

PinnedSocketPath::PinnedSocketPath(PinnedSocketPath&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), path_(std::move(other.path_)) {}

PinnedSocketPath& PinnedSocketPath::operator=(PinnedSocketPath&& other) noexcept {
    if (this != &other) {
        if (folder_ >= 0) {
            close(folder_);
        }
        folder_ = std::exchange(other.folder_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

PinnedSocketPath::~PinnedSocketPath() {
    if (folder_ >= 0) {
        close(folder_);
    }
}

}  // namespace orv
