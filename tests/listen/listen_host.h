// Drives a real orv-listen over its pipes as the host does, for the tests and benchmarks
// that run the program itself. Standard output is checked strictly as it arrives: every
// byte goes through the stream inspector's framing parser and protocol validator, so a
// torn frame, a stray byte or events out of order are found where they happen; each
// record keeps the time it arrived. Standard error is collected line by line. The host
// can stop reading for a while (the pipe fills and orv-listen's writes block) and close
// its end of either pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_line.h"
#include "tests/harness/desktop_session.h"
#include "tools/inspector/stream_content.h"
#include "tools/inspector/stream_parser.h"
#include "tools/inspector/stream_validator.h"

namespace orv::testing {

using Clock = std::chrono::steady_clock;

// What the host does at its destruction, once orv-listen is gone and all its output read.
struct ListenHostEnd {
    // Gets the stream's first fault, if any (tests fail on one).
    std::function<void(const std::optional<inspect::StreamError>&)> checkStream;
    // When it answers true, the collected standard error is written to this process's
    // standard error (tests pass "the test has failed").
    std::function<bool()> showStderr;
};

class ListenHost {
  public:
    // Starts orv-listen at `binary` with exactly `env`; nullptr when it cannot start.
    static std::unique_ptr<ListenHost> start(const std::string& binary,
                                             const std::vector<std::string>& env,
                                             ListenHostEnd atEnd = {});
    // Kills the process by its pid if it still runs, joins the readers, then does what
    // `atEnd` asks.
    ~ListenHost();
    ListenHost(const ListenHost&) = delete;
    ListenHost& operator=(const ListenHost&) = delete;

    pid_t pid() const { return child_->pid; }

    void send(const std::string& line);
    // Sends `command` with a fresh "id" and waits for the reply carrying it.
    std::optional<Json> command(Json command, std::chrono::milliseconds timeout);
    void closeInput();

    // Stops reading standard output; returns once the reader is parked, so that nothing
    // more is read until resumeReading().
    void pauseReading();
    void resumeReading();
    // Closes the reading end of standard output (reading stops for good).
    void closeOutput();

    // The first JSON record at index `from` or later that `match` accepts, and its index.
    std::optional<std::pair<std::size_t, Json>> waitForJson(
        const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout,
        std::size_t from = 0);
    // Waits until the stream holds at least `samples` samples of PCM in all.
    bool waitForSamples(std::int64_t samples, std::chrono::milliseconds timeout);
    // Waits until standard error has a line containing `text`; that line.
    std::optional<std::string> waitForStderr(const std::string& text,
                                             std::chrono::milliseconds timeout);
    // Waits for the end of standard output (the process closed it or ended).
    bool waitForEnd(std::chrono::milliseconds timeout);
    // Waits for the end of standard output, then for the exit; its wait status.
    bool waitExit(std::chrono::milliseconds timeout, int* status);
    // Whether the process has not ended (yet).
    bool running();

    // What arrived so far.
    std::vector<inspect::Record> records() const;
    // When the record at `index` of records() had arrived: once the read that completed
    // it returned.
    Clock::time_point arrivedAt(std::size_t index) const;
    std::int64_t samples() const;
    std::vector<std::int16_t> pcm() const;
    std::uint64_t bytes() const;
    // The first framing or protocol fault of the stream, if there was one. A record cut
    // short at the very end because the host closed its end or killed the process is
    // none: what was read of it is well formed.
    std::optional<inspect::StreamError> fault() const;
    std::vector<std::string> stderrLines() const;
    // JSON records with "evt" `name` from index `from` on.
    int countEvents(const std::string& name, std::size_t from = 0) const;

  private:
    ListenHost() = default;
    void readStdout();
    void readStderr();
    void take(const std::uint8_t* data, std::size_t size, Clock::time_point arrived);
    void finishStream();

    std::unique_ptr<ChildProcess> child_;
    ListenHostEnd atEnd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    inspect::StreamParser parser_;
    inspect::StreamValidator validator_;
    inspect::StreamContent content_;
    std::vector<inspect::Record> records_;
    std::vector<Clock::time_point> arrivals_;  // one per record
    std::optional<inspect::StreamError> fault_;
    std::vector<std::string> stderr_;
    bool outputEnded_ = false;
    bool paused_ = false;
    bool parked_ = false;
    bool closing_ = false;     // the host closed its end of standard output
    bool hostKilled_ = false;  // the host killed a process that was still running
    std::int64_t nextId_ = 1000;
    std::thread stdoutReader_;
    std::thread stderrReader_;
};

// Matches the events named `name`, for waitForJson.
std::function<bool(const Json&)> isEvent(const std::string& name);

}  // namespace orv::testing
