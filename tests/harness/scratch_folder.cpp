#include "tests/harness/scratch_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace orv::testing {

std::unique_ptr<ScratchFolder> ScratchFolder::make(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        return nullptr;
    }
    return std::unique_ptr<ScratchFolder>(new ScratchFolder(pattern));
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace orv::testing
