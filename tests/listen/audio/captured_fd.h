// Test support: what the code under test writes to a descriptor, and the records of
// orv-listen's standard output.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orv::listen::testing {

// Points `fd` at a pipe drained by a thread until finish(), which puts the descriptor
// back and gives everything written meanwhile.
class CapturedFd {
  public:
    explicit CapturedFd(int fd) : fd_(fd) {
        int ends[2];
        // pipe() and then FD_CLOEXEC, since macOS has no pipe2().
        if (::pipe(ends) != 0 || ::fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 ||
            ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
            std::abort();
        }
        saved_ = ::dup(fd_);
        ::dup2(ends[1], fd_);
        ::close(ends[1]);
        reader_ = std::thread([this, in = ends[0]] {
            char chunk[65536];
            for (;;) {
                ssize_t n = ::read(in, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                text_.append(chunk, static_cast<std::size_t>(n));
            }
            ::close(in);
        });
    }

    ~CapturedFd() { finish(); }

    std::string finish() {
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);  // closes the last write end: the reader sees end of file
            ::close(saved_);
            saved_ = -1;
            reader_.join();
        }
        return text_;
    }

  private:
    int fd_;
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

// One record of standard output: a JSON line (without its line feed) or a PCM frame.
struct Record {
    bool pcm = false;
    std::string json;
    std::vector<std::uint8_t> payload;
};

// Splits standard output into records by their first byte: '{' a JSON line, 'A' a frame
// header "AUD <n>\n" followed by n bytes. Anything else, or a truncated record, adds
// a record with json "<malformed>" and stops.
inline std::vector<Record> parseRecords(std::string_view out) {
    std::vector<Record> records;
    while (!out.empty()) {
        Record record;
        if (out.front() == '{') {
            auto lf = out.find('\n');
            if (lf == std::string_view::npos) {
                records.push_back({false, "<malformed>", {}});
                break;
            }
            record.json = std::string(out.substr(0, lf));
            out.remove_prefix(lf + 1);
        } else if (out.substr(0, 4) == "AUD ") {
            auto lf = out.find('\n');
            std::size_t size = 0;
            bool digits = lf != std::string_view::npos && lf > 4;
            for (std::size_t i = 4; digits && i < lf; ++i) {
                digits = out[i] >= '0' && out[i] <= '9';
                size = size * 10 + static_cast<std::size_t>(out[i] - '0');
            }
            if (!digits || out.size() < lf + 1 + size) {
                records.push_back({false, "<malformed>", {}});
                break;
            }
            record.pcm = true;
            auto bytes = out.substr(lf + 1, size);
            record.payload.assign(bytes.begin(), bytes.end());
            out.remove_prefix(lf + 1 + size);
        } else {
            records.push_back({false, "<malformed>", {}});
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace orv::listen::testing
