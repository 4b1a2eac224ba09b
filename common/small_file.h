// Reading small text files that another process may control.
//
// Files under /proc/PID/root belong to whoever owns that process's mount namespace: any
// user can put a FIFO, a device or a huge file where a small key file is expected. The
// reader here never blocks on such a file and never holds more than a fixed number of
// bytes: the file is opened non-blocking, must be a regular file, and is read up to a
// limit. Nothing here throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orv {

// What an attempt to read a small file found.
struct SmallFileRead {
    enum class Outcome {
        read,        // `text` holds the whole file
        openFailed,  // open() failed; `error` is its errno (ENOENT for a missing file)
        notRegular,  // a FIFO, socket, device or directory: not read at all
        tooLarge,    // more than the limit; nothing is kept
        readFailed,  // read() failed; `error` is its errno
    };
    Outcome outcome = Outcome::openFailed;
    int error = 0;
    std::string text;
};

// Bytes a small file may hold unless the caller says otherwise: far more than a key file
// or a /proc status file needs.
inline constexpr std::size_t SMALL_FILE_LIMIT = 64 * 1024;

// Reads the file at `path` when it is a regular file of at most `limit` bytes. The open
// neither blocks nor makes a terminal ours (O_NONBLOCK, O_NOCTTY), and the descriptor is
// not inherited. Files whose size the kernel renders on reading (/proc) are read up to the
// limit like any other.
SmallFileRead readSmallFile(const std::string& path, std::size_t limit = SMALL_FILE_LIMIT);

// The same for `name` relative to an open directory (a /proc/PID folder held open, so
// that a pid used again meanwhile cannot swap the process under the reader).
SmallFileRead readSmallFileAt(int directory, const std::string& name,
                              std::size_t limit = SMALL_FILE_LIMIT);

// The text of a file that readSmallFile read whole; nothing otherwise.
std::optional<std::string> smallFileText(const std::string& path,
                                         std::size_t limit = SMALL_FILE_LIMIT);
std::optional<std::string> smallFileTextAt(int directory, const std::string& name,
                                           std::size_t limit = SMALL_FILE_LIMIT);

}  // namespace orv
