// A headless desktop with the accessibility bus, the GTK accessibility fixture run under
// an application identifier of its own, and orv-actuate driven over its pipes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_line.h"
#include "tests/harness/desktop_session.h"

namespace orv::testing {

// One run of tests/fixtures/ax_fixture.py; its identifier is the name of the
// interpreter copy it runs from.
struct AxFixture {
    std::string applicationId;
    std::unique_ptr<ChildProcess> process;
    int pid = 0;

    // Waits for a line the fixture logs, skipping others; false after `timeout`.
    bool waitFor(const std::string& line,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void send(const std::string& line);
};

// Starts the fixture in `mode` as `applicationId`, with `extraEnv` ("KEY=VALUE") added to
// the session's environment without its accessibility switches (below); nothing and a
// reason on failure.
std::unique_ptr<AxFixture> startFixture(const DesktopSession& session, const std::string& mode,
                                        const std::string& applicationId, std::string* error,
                                        const std::vector<std::string>& extraEnv = {});
// The same for another Python fixture that logs "ready <pid>" when its window shows.
std::unique_ptr<AxFixture> startScriptFixture(const DesktopSession& session,
                                              const std::string& script, const std::string& mode,
                                              const std::string& applicationId, std::string* error,
                                              const std::vector<std::string>& extraEnv = {});

// The session's environment without the variables that turn a toolkit's accessibility
// on by themselves, so that an application started with it is one a user started.
std::vector<std::string> environmentWithoutAccessibilitySwitches(const DesktopSession& session);

// Chromium showing the local file `page` in a normal browser window, with a private
// profile in the session's folder, run as `applicationId`: a folder of that name holds
// the browser's binary under that name (a hard link, else a copy) beside links to its
// resources; no accessibility flag on its command line. `env` is its whole environment.
// Chromium logs no ready line: its window is ready when a snapshot lists it.
std::unique_ptr<AxFixture> startChromium(const DesktopSession& session, const std::string& page,
                                         const std::string& applicationId,
                                         const std::vector<std::string>& env, std::string* error);

// The X root window's AT_SPI_BUS property on the session's display, where the bus
// launcher names the accessibility bus: its text, nothing when it is not there (or the
// display cannot be reached). removeRootBusProperty deletes it, as for a launcher that
// started before the display was known; false when the server could not be asked.
std::optional<std::string> rootBusProperty(const DesktopSession& session);
bool removeRootBusProperty(const DesktopSession& session);

// orv-actuate over its pipes.
class Actuate {
  public:
    static std::unique_ptr<Actuate> start(const std::vector<std::string>& env, std::string* error);
    // Writes one command and reads its reply; nothing when none came within `timeout`.
    std::optional<Json> ask(const Json& command,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The two halves of ask: writes the command and gives its id (0 when it could not be
    // written); reads the reply with that id.
    int send(const Json& command);
    std::optional<Json> replyTo(int id,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // "axSnapshot" repeated until the application's window is listed (its accessible
    // tree is published a moment after it shows), at most `timeout`.
    std::optional<Json> snapshotWhenListed(
        const std::string& applicationId,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    std::unique_ptr<ChildProcess> process_;
    int nextId_ = 1;
};

}  // namespace orv::testing
