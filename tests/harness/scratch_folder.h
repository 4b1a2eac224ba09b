// A folder of a test's own under $TMPDIR (else /tmp), removed with everything in it
// when the object goes. Its name stays short, for socket paths.
#pragma once

#include <memory>
#include <string>

namespace orv::testing {

class ScratchFolder {
  public:
    // A new folder whose name starts with `prefix`; nullptr when none could be made.
    static std::unique_ptr<ScratchFolder> make(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace orv::testing
