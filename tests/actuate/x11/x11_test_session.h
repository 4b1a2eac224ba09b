// What the X11 input tests drive: a private desktop, the orv-actuate program on pipes
// and the GTK input fixture, which reports each event it receives as a JSON line.
#pragma once

#include <chrono>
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
    // Started with `env`; nullptr (and a reason) when it does not start or announce
    // itself.
    static std::unique_ptr<ActuateProcess> start(const std::vector<std::string>& env,
                                                 std::string* error);
    // The reply to `command`; nothing when none came within kReplyTimeout.
    std::optional<Json> send(const Json& command);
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

    // The centre of one of the widgets the ready line names, in root pixels.
    std::pair<double, double> centre(const std::string& widget) const;

    Json ready;
    std::vector<Json> seen;

  private:
    std::unique_ptr<ChildProcess> child_;
};

// Keycodes bound to no keysym at all on the display (the typing engine borrows them and
// gives them all back once typing rests); -1 when the display cannot be read.
int spareKeycodeCount(const std::string& display);
// Polls until the display has `count` spare keycodes again, at most 10 s; the last count.
int waitForSpareKeycodes(const std::string& display, int count);

// A command object.
Json command(const std::string& name, Json fields = Json::object());

}  // namespace orv::testing
