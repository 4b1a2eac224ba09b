// What the X11 input tests drive: a private desktop, the orv-actuate program on pipes
// and the GTK input fixture, which reports each event it receives as a JSON line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_line.h"
#include "tests/harness/desktop_session.h"

namespace orv::testing {

inline constexpr std::chrono::milliseconds kReplyTimeout{15000};
inline constexpr std::chrono::milliseconds kEventTimeout{15000};

// orv-actuate with its pipes; `send` writes one command and reads its reply.
class ActuateProcess {
  public:
    // Started with `env` (the program of this build, or `binary`); nullptr (and a
    // reason) when it does not start or announce itself.
    static std::unique_ptr<ActuateProcess> start(const std::vector<std::string>& env,
                                                 std::string* error,
                                                 const std::string& binary = {});
    // The reply to `command`; nothing when none came within `timeout`.
    std::optional<Json> send(const Json& command,
                             std::chrono::milliseconds timeout = kReplyTimeout);
    // Closes its input and waits for it to end; the exit status, or nothing.
    std::optional<int> finish();

    int stdinFd() const { return child_->stdinFd; }
    int stdoutFd() const { return child_->stdoutFd; }

  private:
    std::unique_ptr<ChildProcess> child_;
};

// The GTK input fixture; its ready line is in `ready`.
class InputFixture {
  public:
    static std::unique_ptr<InputFixture> start(const std::vector<std::string>& env,
                                               std::string* error);
    // The next event line that satisfies `match`, skipping the others; nothing when
    // none came within `timeout`. Every line read is kept in `seen`.
    std::optional<Json> waitFor(const std::function<bool(const Json&)>& match,
                                std::chrono::milliseconds timeout = kEventTimeout);
    // The first event of the lines already seen or still to come that satisfies
    // `match`, or has the name.
    std::optional<Json> waitForSeen(const std::function<bool(const Json&)>& match);
    std::optional<Json> waitForEvent(const std::string& name);

    // Writes one line to its standard input ("clipboard").
    bool ask(const std::string& line);

    // The centre of one of the widgets the ready line names, in root pixels.
    std::pair<double, double> centre(const std::string& widget) const;

    pid_t pid() const { return child_->pid; }

    Json ready;
    std::vector<Json> seen;

  private:
    std::unique_ptr<ChildProcess> child_;
};

// tests/fixtures/typing_entry.py: a window that is one GTK 3 or GTK 4 entry and reports
// its text once it holds the expected number of characters (or fell quiet).
class TypingEntry {
  public:
    static std::unique_ptr<TypingEntry> start(int gtkVersion, const std::vector<std::string>& env,
                                              std::string* error);
    // The centre of the window, which the entry fills, in root pixels.
    std::optional<std::pair<double, double>> centre(const std::string& display) const;
    // From now on the entry reports its text as soon as it holds `count` code points.
    bool expect(std::size_t count);
    // A "text" report: the entry's text, and for a report made because the entry fell
    // quiet, when it was made.
    struct TextReport {
        std::string text;
        std::optional<std::chrono::steady_clock::time_point> quietAt;
    };
    // The next "text" report; nothing when none came within `timeout`.
    std::optional<TextReport> nextReport(std::chrono::milliseconds timeout = kEventTimeout);
    // The text of the next "text" report.
    std::optional<std::string> nextText(std::chrono::milliseconds timeout = kEventTimeout);
    // Waits for the "focus" report, unless one came already.
    bool waitForFocus();

    pid_t pid() const { return child_->pid; }

  private:
    std::optional<Json> next(const std::string& event, std::chrono::milliseconds timeout);
    std::unique_ptr<ChildProcess> child_;
    std::uint32_t xid_ = 0;
    bool focused_ = false;
};

// `count` code points of text mixing Latin, Greek, Cyrillic, Japanese, Chinese, Korean,
// symbols and emoji in words of varying length: about 250 distinct characters that a US
// keymap lacks, several times more than an X server has spare-key slots, some repeated
// soon after, others only much later, in UTF-8. The same count gives the same text.
std::string mixedScriptText(std::size_t count);

// Keycodes bound to no keysym at all on the display (the typing engine borrows them and
// gives them all back once typing rests); -1 when the display cannot be read.
int spareKeycodeCount(const std::string& display);
// Polls until the display has `count` spare keycodes again, at most 10 s; the last count.
int waitForSpareKeycodes(const std::string& display, int count);

// 170 characters: the greeting, then characters the US keymap has (letters, digits,
// shifted punctuation) mixed with ones it lacks (Latin-1, other scripts, symbols,
// characters outside the Basic Multilingual Plane).
std::string mixedText();
std::size_t codePointCount(const std::string& utf8);
// Where `got` first differs from `wanted`, with a few characters of each from there.
std::string whereTheyDiffer(const std::string& wanted, const std::string& got);

// The entry's text as the input fixture last reported it.
std::string lastEntryText(const InputFixture& fixture);

// A command object.
Json command(const std::string& name, Json fields = Json::object());

}  // namespace orv::testing
