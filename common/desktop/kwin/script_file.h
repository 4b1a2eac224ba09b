// The file a KWin script is handed to KWin in. KWin reads scripts from files, and the
// file decides what runs inside the compositor: it lives in a folder of our own under
// XDG_RUNTIME_DIR (`orv-kwin-scripts`, mode 0700, ours, never followed through a
// symbolic link), is made there afresh with mode 0600 under a random name (never an
// existing file), and is removed when the object goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::desktop::kwin {

class ScriptFile {
  public:
    // A new file holding `text`; nothing, and why in *why, when XDG_RUNTIME_DIR is not a
    // folder of our user that only we can change, or the file cannot be written.
    static std::optional<ScriptFile> write(std::string_view text, std::string* why);

    ScriptFile(ScriptFile&& other) noexcept;
    ScriptFile& operator=(ScriptFile&&) = delete;
    ScriptFile(const ScriptFile&) = delete;
    ~ScriptFile();

    const std::string& path() const { return path_; }

  private:
    explicit ScriptFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// `count` random bytes as lower-case hex, from the kernel's generator; empty when it
// fails.
std::string randomHex(std::size_t count);

}  // namespace orv::desktop::kwin
