#include "common/desktop/kwin/script_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fd_write.h"

namespace orv::desktop::kwin {

namespace {

constexpr const char* FOLDER = "orv-kwin-scripts";

// Whether the open folder `fd` is a folder of our user that no one else may change.
bool ownPrivateFolder(int fd, mode_t forbidden) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & forbidden) == 0;
}

}  // namespace

std::string randomHex(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(bytes.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {};
        }
        got += std::size_t(n);
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 15];
    }
    return hex;
}

std::optional<ScriptFile> ScriptFile::write(std::string_view text, std::string* why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
        *why = "XDG_RUNTIME_DIR names no folder";
        return std::nullopt;
    }
    const int runtimeFd = open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (runtimeFd < 0 || !ownPrivateFolder(runtimeFd, S_IWGRP | S_IWOTH)) {
        *why = "XDG_RUNTIME_DIR is not a folder of ours that only we can change";
        if (runtimeFd >= 0) {
            close(runtimeFd);
        }
        return std::nullopt;
    }
    if (mkdirat(runtimeFd, FOLDER, 0700) != 0 && errno != EEXIST) {
        *why = std::string("cannot make the script folder: ") + std::strerror(errno);
        close(runtimeFd);
        return std::nullopt;
    }
    const int folderFd = openat(runtimeFd, FOLDER, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(runtimeFd);
    if (folderFd < 0 || !ownPrivateFolder(folderFd, S_IRWXG | S_IRWXO)) {
        *why = std::string("$XDG_RUNTIME_DIR/") + FOLDER + " is not a private folder of ours";
        if (folderFd >= 0) {
            close(folderFd);
        }
        return std::nullopt;
    }
    const std::string token = randomHex(16);
    if (token.empty()) {
        *why = "no random name for the script";
        close(folderFd);
        return std::nullopt;
    }
    const std::string name = "script-" + token + ".js";
    const int fd =
        openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                   writeWhole(fd, text.data(), text.size()) == WriteOutcome::written;
    if (fd >= 0) {
        written = close(fd) == 0 && written;
    }
    if (!written) {
        *why = std::string("cannot write the script: ") + std::strerror(errno);
        if (fd >= 0) {
            unlinkat(folderFd, name.c_str(), 0);
        }
        close(folderFd);
        return std::nullopt;
    }
    close(folderFd);
    return ScriptFile(std::string(runtime) + "/" + FOLDER + "/" + name);
}

ScriptFile::ScriptFile(ScriptFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

ScriptFile::~ScriptFile() {
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

}  // namespace orv::desktop::kwin
