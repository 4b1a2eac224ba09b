// The fuzz targets' seeds and kept regression inputs, replayed in the ordinary build
// (and so under the sanitizer builds too): each file goes once through the target's
// entry point, whose own checks abort on a broken rule. The folders are given at build
// time: ORV_FUZZ_SEEDS and ORV_FUZZ_REGRESSIONS (which may not exist yet).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

std::vector<std::filesystem::path> inputFiles() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {ORV_FUZZ_SEEDS, ORV_FUZZ_REGRESSIONS}) {
        if (!std::filesystem::is_directory(folder)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    return files;
}

TEST(FuzzReplay, EverySeedAndKeptInputRunsClean) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    const auto files = inputFiles();
    ASSERT_FALSE(files.empty()) << "no seeds in " << ORV_FUZZ_SEEDS;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()),
                  0);
    }
}

}  // namespace
