// A child process of the macOS tests, on pipes: started with posix_spawn, read and
// waited for with deadlines, stopped by its pid. (The shared harness in tests/harness
// is built on Linux-only calls: PR_SET_PDEATHSIG, pidfds, pipe2.)
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing::macos {

using Clock = std::chrono::steady_clock;

class MacChild {
  public:
    // Starts `argv[0]` with `argv` and this process's environment; its standard input
    // and output are pipes, its standard error is this process's. Nothing when the
    // program could not be started.
    static std::unique_ptr<MacChild> spawn(const std::vector<std::string>& argv);
    // Kills (SIGKILL) and reaps a child that was not waited for.
    ~MacChild();
    MacChild(const MacChild&) = delete;
    MacChild& operator=(const MacChild&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to standard input; false when the child no longer reads it.
    bool write(std::string_view bytes);
    void closeInput();

    // The next line of standard output without its line feed; nothing at end of output
    // or when `deadline` passes first.
    std::optional<std::string> readLine(Clock::time_point deadline);
    // Exactly `count` bytes of standard output, or nothing (end of output, deadline).
    std::optional<std::string> readBytes(std::size_t count, Clock::time_point deadline);

    // The exit status once the child has ended, or nothing when `deadline` passes.
    std::optional<int> waitExit(Clock::time_point deadline);

  private:
    MacChild(pid_t pid, int input, int output, int exitQueue)
        : pid_(pid), input_(input), output_(output), exitQueue_(exitQueue) {}
    // Reads what is there into buffer_, waiting at most until `deadline`; false at end
    // of output or once the deadline has passed.
    bool fill(Clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int exitQueue_ = -1;  // a kqueue told of the child's exit; -1 if none was made
    bool reaped_ = false;
    std::string buffer_;
};

}  // namespace orv::testing::macos
