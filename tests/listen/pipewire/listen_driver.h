// Drives a real orv-listen over its pipes as the host does: writes command lines, and
// reads standard output on a thread of its own, splitting it into JSON lines and PCM
// frames, each with the time it arrived; standard error is collected line by line. Every
// byte of standard output is kept, so that a check of the whole stream can run at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/harness/desktop_session.h"

namespace orv::testing {

using Clock = std::chrono::steady_clock;

struct ListenRecord {
    Clock::time_point arrived;
    bool isPcm = false;
    nlohmann::json json;            // a JSON line
    std::vector<std::int16_t> pcm;  // a PCM frame's samples
    std::size_t pcmOffset = 0;      // samples of the capture before this frame
};

class ListenDriver {
  public:
    // Starts orv-listen with `env`; nullptr when it cannot be started. At destruction,
    // once the process is gone and its output read, `checkStdoutAtEnd` gets every byte of
    // standard output (tests pass the inspector's check of the stream); then, when
    // `showStderrAtEnd` answers true, the collected standard error is written to this
    // process's standard error (tests pass "the test has failed").
    static std::unique_ptr<ListenDriver> start(
        const std::string& binary, const std::vector<std::string>& env,
        std::function<bool()> showStderrAtEnd = nullptr,
        std::function<void(const std::string&)> checkStdoutAtEnd = nullptr);
    ~ListenDriver();  // kills the process if it still runs

    pid_t pid() const { return child_->pid; }
    ChildProcess& child() { return *child_; }

    void send(const std::string& line);
    void closeInput();

    // The first JSON record after `from` (an index into records()) that `match` accepts,
    // waiting at most `timeout`; its index too.
    std::optional<std::pair<std::size_t, ListenRecord>> waitForJson(
        const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout,
        std::size_t from = 0);
    // Sends {"cmd":..., "id":N, ...} and waits for the reply with that id.
    std::optional<nlohmann::json> command(nlohmann::json command,
                                          std::chrono::milliseconds timeout);
    // Waits until the PCM received so far holds at least `samples` samples.
    bool waitForSamples(std::size_t samples, std::chrono::milliseconds timeout);
    // Waits until standard error has a line containing `text`; that line.
    std::optional<std::string> waitForStderr(const std::string& text,
                                             std::chrono::milliseconds timeout);
    // Waits for the end of standard output (the process closed it or ended).
    bool waitForEnd(std::chrono::milliseconds timeout);

    std::vector<ListenRecord> records() const;
    std::vector<std::int16_t> pcm() const;
    std::vector<std::string> stderrLines() const;
    std::size_t recordCount() const;
    // Whether a line of standard output was neither a JSON object nor a PCM frame header.
    bool sawMalformedOutput() const;

  private:
    ListenDriver() = default;
    void readStdout();
    void readStderr();

    std::unique_ptr<ChildProcess> child_;
    std::function<bool()> showStderrAtEnd_;
    std::function<void(const std::string&)> checkStdoutAtEnd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ListenRecord> records_;
    std::vector<std::int16_t> pcm_;
    std::vector<std::string> stderr_;
    std::string stdout_;  // every byte of standard output; written by its reader thread only
    bool ended_ = false;
    bool malformed_ = false;
    std::int64_t nextId_ = 1000;
    std::thread stdoutReader_;
    std::thread stderrReader_;
};

// JSON matchers for waitForJson.
std::function<bool(const nlohmann::json&)> isEvent(const std::string& name);
std::function<bool(const nlohmann::json&)> hasId(std::int64_t id);

}  // namespace orv::testing
