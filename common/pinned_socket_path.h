// A path to a Unix socket that nobody but this user (and root) can point at another
// socket between the moment it was checked and the moment a library connects to it.
//
// Libraries that connect by path (libpulse) resolve the path again for every connection.
// A check of who listens there holds for that later connection only when no other user
// can change what the path names: the folder holding the socket is opened once and kept
// open, and the path handed on goes through that descriptor (/proc/self/fd/N/NAME), so
// renaming or replacing a folder above it changes nothing. The folder itself must be
// this user's or root's and writable by no one else, or sticky with the socket this
// user's (as in /tmp, where others may add entries but not remove or rename ours).
#pragma once

#include <optional>
#include <string>

namespace orv {

class PinnedSocketPath {
  public:
    // The socket at `path` pinned, or nothing with the reason in *why (when given): no
    // socket there (a symbolic link is not followed), or its folder is open to another
    // user under the rule above.
    static std::optional<PinnedSocketPath> pin(const std::string& path, std::string* why = nullptr);

    PinnedSocketPath(PinnedSocketPath&& other) noexcept;
    PinnedSocketPath& operator=(PinnedSocketPath&& other) noexcept;
    PinnedSocketPath(const PinnedSocketPath&) = delete;
    PinnedSocketPath& operator=(const PinnedSocketPath&) = delete;
    ~PinnedSocketPath();

    // Names the socket checked, for as long as this object lives, in this process only.
    const std::string& path() const { return path_; }

  private:
    PinnedSocketPath(int folder, std::string path) : folder_(folder), path_(std::move(path)) {}

    int folder_ = -1;
    std::string path_;
};

}  // namespace orv
