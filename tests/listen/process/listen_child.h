// Runs orv-listen's process entry point in a child process, wired as the host wires it:
// standard input, output and error are pipes. The child builds the scripted fake
// capture service; the test drives the child through standard input and, for the fake,
// through cues, and reads back every byte of standard output as records. The records are
// cut by the stream inspector's parser, and at the end of the test the inspector's
// validating reader checks everything the child wrote (tests/tools/accepted_stream.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_line.h"
#include "listen/capture/tap.h"
#include "tests/fakes/fake_capture_service.h"
#include "tests/harness/child_process.h"
#include "tools/inspector/stream_parser.h"

namespace orv::listen::testing {

// One record of standard output: a JSON line (text without its line feed) or a PCM
// frame (its payload).
struct Record {
    enum class Kind { json, pcm };
    Kind kind = Kind::json;
    std::string line;
    std::vector<std::uint8_t> payload;

    bool isJson(std::string_view text) const { return kind == Kind::json && line == text; }
};

// What the child's setup works with; lives in the child.
struct ChildWorld {
    std::shared_ptr<fakes::FakeCaptureService> service;
    std::shared_ptr<fakes::FakeRunningApplications> apps;
    int cueFd = -1;
    int noteFd = -1;

    // Blocks until the test sends the next cue and gives its text ("" at end).
    std::string awaitCue();
    // A line for the test to read after the child ended (observations of the fake).
    void note(const std::string& text);
    // Runs `script` on a thread of its own, beside the command reader.
    void spawnScript(std::function<void(ChildWorld&)> script);
};

class ListenChild {
  public:
    using Setup = std::function<void(ChildWorld&)>;

    // Forks; in the child removes ORV_TAP_RMS and ORV_TAP_CAPTURE_RATE from the
    // environment and sets `environment`, runs `setup`, then the entry point.
    // Destruction kills a child that has not been waited for, and fails the test when the
    // inspector does not accept the standard output read from it.
    ListenChild(Setup setup, TapTimeouts timeouts,
                std::vector<std::pair<std::string, std::string>> environment = {});
    ~ListenChild();
    ListenChild(const ListenChild&) = delete;
    ListenChild& operator=(const ListenChild&) = delete;

    void send(std::string_view bytes);
    void closeInput();
    // Closes the reading end of the child's standard output.
    void closeOutput();
    void cue(std::string_view text);
    pid_t pid() const { return child_->pid; }
    // Whether the child's standard output pipe takes no more bytes: its writer would block.
    bool outputIsFull() const;

    // The next record of standard output; nothing at its end. Fails the test when the
    // record is incomplete at the end or malformed, or nothing arrives within a generous
    // bound.
    std::optional<Record> next();
    // Every record until the end of standard output.
    std::vector<Record> rest();
    // Waits for the exit (after the end of output and error) and gives the wait status.
    int wait();
    // Standard error read so far; all of it after wait().
    const std::string& errors() const { return child_->err; }
    // The child's notes, one per line; complete after wait().
    std::vector<std::string> notes();
    // Reads until the child has noted `text`; false when it ended without.
    bool awaitNote(const std::string& text);
    // Bytes of standard output not yet parsed into records (after the end: a cut record).
    std::string unparsed() const { return child_->out.substr(handedOut_); }

  private:
    // Reads from every open pipe until `ready` holds or all are closed.
    void pump(const std::function<bool()>& ready);
    // Feeds the standard output read since the last call to the parser.
    void parseNew();
    bool outEnded() const { return child_->stdoutFd < 0; }

    // Standard output and error, the cue pipe (extraFds[0]) and the notes (extraFds[1]).
    std::unique_ptr<orv::testing::ChildProcess> child_;
    inspect::StreamParser parser_;
    std::size_t parsedUpTo_ = 0;          // bytes of child_->out fed to the parser
    std::deque<inspect::Record> parsed_;  // records not yet handed out
    std::size_t handedOut_ = 0;           // end offset of the last record handed out
    std::optional<int> status_;
};

// The exit of a wait status: 0..255 for an exit, -1 for anything else.
using orv::testing::exitCode;

// The diagnostic lines of `errors`, each without the "[orv-listen] " prefix; a line
// without the prefix is kept whole, so that it shows in a failed comparison.
std::vector<std::string> diagnostics(const std::string& errors);

}  // namespace orv::listen::testing
