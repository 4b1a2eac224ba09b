// Support of the fuzz targets: a fuzzer's input as a readable descriptor, and a check
// that fails loudly, so that libFuzzer keeps the input that broke a rule.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orv::fuzz {

// A memory file holding `data`, positioned at its start; the reader sees its end after
// the last byte, as with a closed pipe.
inline int descriptorWith(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
        ::lseek(fd, 0, SEEK_SET);
    }
    return fd;
}

// Everything written to `fd` since its start.
inline std::string contentsOf(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// A broken rule is a crash for the fuzzer.
#define ORV_FUZZ_CHECK(condition, what)                                             \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s)\n", what, #condition); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

}  // namespace orv::fuzz
