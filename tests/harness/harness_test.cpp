// The harness against the real daemons: each combination comes up answering, sessions run
// side by side, faults can be injected and undone, and nothing is left running after.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/harness/desktop_session.h"
#include "tests/harness/process.h"

extern char** environ;

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

struct Run {
    int status = -1;     // exit status, -1 when it did not end in time
    std::string output;  // standard output
};

// Runs a client of the session to the end, collecting its standard output.
Run run(const std::vector<std::string>& env, const std::vector<std::string>& argv) {
    Run result;
    auto child = spawn(argv, env);
    if (!child) {
        return result;
    }
    while (auto line = readLine(child->stdoutFd, 20s)) {
        result.output += *line + "\n";
    }
    int status = 0;
    if (child->waitExit(20s, &status) && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

Run run(const DesktopSession& session, const std::vector<std::string>& argv) {
    return run(session.environment(), argv);
}

bool xAnswers(const DesktopSession& session) {
    return run(session, {"xrandr", "--listmonitors"}).status == 0;
}

bool busAnswers(const DesktopSession& session) {
    return run(session, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"})
               .status == 0;
}

// The accessibility bus answers at an address inside the session folder.
bool accessibilityAnswers(const DesktopSession& session) {
    auto reply =
        run(session, {"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                      "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
    return reply.status == 0 && reply.output.find(session.directory()) != std::string::npos;
}

// PulseAudio clients reach pipewire-pulse, which reports the null sink as the default.
bool audioAnswers(const DesktopSession& session) {
    auto info = run(session, {"pactl", "info"});
    return info.status == 0 &&
           info.output.find(std::string("Default Sink: ") + kNullSinkName) != std::string::npos &&
           run(session, {"pw-cli", "info", "0"}).status == 0;
}

std::unique_ptr<DesktopSession> startOrFail(const SessionOptions& options) {
    std::string error;
    auto session = DesktopSession::start(options, &error);
    EXPECT_NE(session, nullptr) << error;
    return session;
}

void expectAllGone(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        EXPECT_TRUE(detail::processGone(pid)) << "pid " << pid << " is still running";
    }
}

struct Combination {
    const char* name;
    SessionOptions options;
    int expectedDaemons;  // processes the harness starts itself
};

TEST(DesktopSession, EachCombinationComesUpAnsweringAndLeavesNothingBehind) {
    SessionOptions xOnly;
    xOnly.dbus = false;
    SessionOptions withWm;
    withWm.windowManager = true;
    SessionOptions busOnly;
    busOnly.x11 = false;
    SessionOptions accessible;
    accessible.accessibility = true;
    SessionOptions audioHeadless;
    audioHeadless.x11 = false;
    audioHeadless.audio = true;
    SessionOptions everything;
    everything.windowManager = true;
    everything.accessibility = true;
    everything.audio = true;
    const Combination combinations[] = {
        {"X only", xOnly, 1},
        {"X, window manager, bus", withWm, 3},
        {"bus only", busOnly, 1},
        {"X, bus, accessibility", accessible, 2},
        {"audio without X", audioHeadless, 4},
        {"everything", everything, 6},
    };
    for (const auto& combination : combinations) {
        SCOPED_TRACE(combination.name);
        const SessionOptions& options = combination.options;
        auto session = startOrFail(options);
        if (!session) {
            continue;
        }
        std::string folder = session->directory();
        EXPECT_EQ(session->display().empty(), !options.x11);
        EXPECT_EQ(xAnswers(*session), options.x11);
        EXPECT_EQ(busAnswers(*session), options.dbus);
        if (options.accessibility) {
            EXPECT_TRUE(accessibilityAnswers(*session));
        }
        EXPECT_EQ(audioAnswers(*session), options.audio);
        auto pids = session->processes();
        EXPECT_GE(static_cast<int>(pids.size()), combination.expectedDaemons);
        session.reset();
        expectAllGone(pids);
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

TEST(DesktopSession, ChildrenGetTheSessionEnvironmentAndNotTheParents) {
    setenv("WAYLAND_DISPLAY", "wayland-7", 1);
    SessionOptions options;
    options.x11 = false;
    options.dbus = false;
    auto session = startOrFail(options);
    ASSERT_NE(session, nullptr);
    auto env = run(*session, {"env"}).output;
    EXPECT_EQ(env.find("WAYLAND_DISPLAY="), std::string::npos);
    EXPECT_EQ(env.find("\nDISPLAY="), std::string::npos);
    EXPECT_NE(env.find("XDG_RUNTIME_DIR=" + session->directory() + "/runtime\n"),
              std::string::npos);
    EXPECT_NE(env.find("PATH="), std::string::npos);  // inherited
    // Without a bus of its own, clients fail instead of reaching another one.
    EXPECT_FALSE(busAnswers(*session));
    unsetenv("WAYLAND_DISPLAY");
}

TEST(DesktopSession, TwoSessionsRunSideBySide) {
    SessionOptions options;
    options.accessibility = true;
    auto first = startOrFail(options);
    auto second = startOrFail(options);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->display(), second->display());
    EXPECT_NE(first->directory(), second->directory());
    for (const auto* session : {first.get(), second.get()}) {
        EXPECT_TRUE(xAnswers(*session));
        EXPECT_TRUE(accessibilityAnswers(*session));
    }
    // Stopping one leaves the other untouched.
    auto firstPids = first->processes();
    first.reset();
    expectAllGone(firstPids);
    EXPECT_TRUE(xAnswers(*second));
    EXPECT_TRUE(busAnswers(*second));
}

TEST(DesktopSession, StopXAndStartXKeepTheDisplayNumber) {
    SessionOptions options;
    options.windowManager = true;
    options.accessibility = true;
    options.monitors = 2;
    options.width = 2560;
    auto session = startOrFail(options);
    ASSERT_NE(session, nullptr);
    std::string display = session->display();
    auto before = session->processes();

    ASSERT_TRUE(session->stopX()) << session->lastError();
    expectAllGone({before[0], before[1]});  // the X server and the window manager
    EXPECT_FALSE(xAnswers(*session));
    EXPECT_TRUE(busAnswers(*session));  // the buses do not depend on X
    EXPECT_TRUE(accessibilityAnswers(*session));

    ASSERT_TRUE(session->startX()) << session->lastError();
    EXPECT_EQ(session->display(), display);
    auto monitors = run(*session, {"xrandr", "--listmonitors"}).output;
    EXPECT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
    EXPECT_NE(monitors.find("*orv-0 1280/"), std::string::npos) << monitors;
    EXPECT_TRUE(accessibilityAnswers(*session));
    // The accessibility bus daemon outlived the X server.
    EXPECT_EQ(std::count(before.begin(), before.end(), session->processes().back()), 1);
}

TEST(DesktopSession, XrandrRunsOnTheSessionDisplay) {
    SessionOptions options;
    options.dbus = false;
    auto session = startOrFail(options);
    ASSERT_NE(session, nullptr);
    auto before = run(*session, {"xrandr", "--listmonitors"}).output;
    EXPECT_NE(before.find("*screen"), std::string::npos) << before;  // primary by default
    ASSERT_TRUE(session->xrandr({"--setmonitor", "side", "400/100x300/80+0+0", "none"}));
    auto after = run(*session, {"xrandr", "--listmonitors"}).output;
    EXPECT_NE(after.find("Monitors: 2"), std::string::npos) << after;
    EXPECT_FALSE(session->xrandr({"--no-such-option"}));
    EXPECT_FALSE(session->lastError().empty());
}

TEST(DesktopSession, AudioStopsAndStartsAgain) {
    SessionOptions options;
    options.x11 = false;
    options.audio = true;
    auto session = startOrFail(options);
    ASSERT_NE(session, nullptr);
    auto before = session->processes();

    ASSERT_TRUE(session->stopAudio()) << session->lastError();
    EXPECT_FALSE(run(*session, {"pw-cli", "info", "0"}).status == 0);
    EXPECT_FALSE(audioAnswers(*session));
    EXPECT_TRUE(busAnswers(*session));

    ASSERT_TRUE(session->startAudio()) << session->lastError();
    EXPECT_TRUE(audioAnswers(*session));

    ASSERT_TRUE(session->restartWirePlumber()) << session->lastError();
    EXPECT_TRUE(audioAnswers(*session));
    auto after = session->processes();
    for (pid_t pid : before) {
        if (pid != before.front()) {  // all but the bus daemon were replaced
            EXPECT_EQ(std::count(after.begin(), after.end(), pid), 0) << pid;
        }
    }
}

TEST(DesktopSession, AccessibilityBusStopsAndComesBack) {
    SessionOptions options;
    options.x11 = false;
    options.accessibility = true;
    auto session = startOrFail(options);
    ASSERT_NE(session, nullptr);
    // A client of the accessibility bus activates the registry there, as applications do.
    auto address =
        run(*session, {"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                       "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"})
            .output;
    ASSERT_GT(address.size(), 6u);
    address = address.substr(2, address.find('\'', 2) - 2);  // ('unix:path=...',)
    EXPECT_EQ(run(*session, {"gdbus", "call", "--address", address, "--dest",
                             "org.a11y.atspi.Registry", "--object-path", "/org/a11y/atspi/registry",
                             "--method", "org.freedesktop.DBus.Peer.Ping"})
                  .status,
              0);
    auto before = session->processes();
    // The bus daemon, the launcher, its bus daemon and the registry.
    ASSERT_EQ(before.size(), 4u);

    ASSERT_TRUE(session->stopAccessibilityBus()) << session->lastError();
    expectAllGone(std::vector<pid_t>(before.begin() + 1, before.end()));
    EXPECT_EQ(session->processes().size(), 1u);

    ASSERT_TRUE(session->startAccessibilityBus()) << session->lastError();
    EXPECT_TRUE(accessibilityAnswers(*session));
}

TEST(DesktopSession, RemovesFoldersOfSessionsWhoseProcessWasKilled) {
    // A pid that no longer exists: a child that has ended and been reaped.
    auto ended = spawn({"true"}, {"PATH=/usr/bin:/bin"});
    ASSERT_NE(ended, nullptr);
    ASSERT_TRUE(ended->waitExit(20s, nullptr));
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path root = tmp && *tmp && std::strlen(tmp) < 48 ? tmp : "/tmp";
    auto abandoned = root / ("orv-session-abandoned-" + std::to_string(getpid()));
    auto kept = root / ("orv-session-kept-" + std::to_string(getpid()));
    // The same pid from another pid namespace (another test run under unshare --pid)
    // says nothing about a process here.
    auto foreign = root / ("orv-session-foreign-" + std::to_string(getpid()));
    const std::string space = std::filesystem::read_symlink("/proc/self/ns/pid").string();
    for (const auto& folder : {abandoned, kept, foreign}) {
        std::filesystem::create_directories(folder);  // kept has no owner file: on purpose
    }
    std::ofstream(abandoned / "owner") << ended->pid << " " << space << "\n";
    std::ofstream(foreign / "owner") << ended->pid << " pid:[1]\n";

    SessionOptions options;
    options.x11 = false;
    options.dbus = false;
    auto session = startOrFail(options);
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(foreign));
    std::filesystem::remove_all(kept);
    std::filesystem::remove_all(foreign);
}

TEST(DesktopSessionCommand, RunsTheCommandInTheSessionAndPassesItsStatusOn) {
    // The command sees the session's bus and the env file for scripts, and its status
    // comes back; the session folder is gone afterwards.
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        env.emplace_back(*entry);
    }
    auto result = run(env, {ORV_DESKTOP_SESSION_BINARY, "--no-x", "--", "sh", "-c",
                            ". \"$ORV_SESSION_DIR/env\" && echo \"$ORV_SESSION_DIR\" && "
                            "dbus-send --session --dest=org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus.GetId && exit 7"});
    EXPECT_EQ(result.status, 7) << result.output;
    ASSERT_FALSE(result.output.empty());
    EXPECT_FALSE(std::filesystem::exists(result.output.substr(0, result.output.find('\n'))));

    EXPECT_EQ(run(env, {ORV_DESKTOP_SESSION_BINARY, "--no-such-option", "--", "true"}).status, 2);
}

TEST(ChildProcess, PipesLinesAndExitStatus) {
    auto child = spawn({"sh", "-c", "read x; printf 'got %s\\nno end' \"$x\"; exit 3"},
                       {"PATH=/usr/bin:/bin"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(readLine(child->stdoutFd, 100ms), std::nullopt);  // silent until it has input
    ASSERT_EQ(write(child->stdinFd, "hello\n", 6), 6);
    EXPECT_EQ(readLine(child->stdoutFd, 20s), "got hello");
    EXPECT_EQ(readLine(child->stdoutFd, 20s), "no end");      // a last line without line feed
    EXPECT_EQ(readLine(child->stdoutFd, 20s), std::nullopt);  // end of file
    int status = 0;
    ASSERT_TRUE(child->waitExit(20s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

    EXPECT_EQ(spawn({"/no/such/program"}, {}), nullptr);

    // A child still running when its owner goes is killed and reaped.
    auto sleeper = spawn({"sleep", "600"}, {"PATH=/usr/bin:/bin"});
    ASSERT_NE(sleeper, nullptr);
    pid_t pid = sleeper->pid;
    EXPECT_FALSE(sleeper->waitExit(10ms, nullptr));
    sleeper.reset();
    EXPECT_TRUE(detail::processGone(pid));
}

// Forked test code gets its extra pipes at the descriptors asked for, and only the child
// holds its ends: the cue is echoed on the note pipe, and the note pipe ends with it.
TEST(ChildProcess, ForkedCodeTalksOverExtraPipes) {
    ChildOptions options;
    options.extraPipes = {{ExtraPipe::Direction::toChild, 3}, {ExtraPipe::Direction::fromChild, 4}};
    auto child = forkChild(
        [] {
            char cue[16];
            ssize_t n = read(3, cue, sizeof cue);
            if (n <= 0 || write(4, cue, static_cast<size_t>(n)) != n) {
                return 1;
            }
            return write(2, "bye", 3) == 3 ? 5 : 1;
        },
        options);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->extraFds.size(), 2u);
    ASSERT_TRUE(writeAll(child->extraFds[0], "cue\n"));
    EXPECT_EQ(child->pump(20s), ChildProcess::Pumped::ended);
    EXPECT_EQ(child->extraOut[1], "cue\n");
    EXPECT_EQ(child->err, "bye");
    int status = 0;
    ASSERT_TRUE(child->waitExit(20s, &status));
    EXPECT_EQ(exitCode(status), 5);
}

// runToEnd: input written and closed, or kept open until the output says so; a child that
// does not end by the limit is killed and the run says so.
TEST(ChildProcess, RunToEndFeedsCollectsAndBoundsTheRun) {
    const std::vector<std::string> path{"PATH=/usr/bin:/bin"};
    auto echo = spawn({"sh", "-c", "cat; echo err >&2; exit 4"}, path);
    ASSERT_NE(echo, nullptr);
    RunOptions whole;
    whole.input = std::string(1 << 20, 'x');  // more than a pipe holds
    ChildRun ran = runToEnd(*echo, whole);
    EXPECT_TRUE(ran.exited);
    EXPECT_EQ(ran.status, 4);
    EXPECT_EQ(ran.output, whole.input);
    EXPECT_EQ(ran.errors, "err\n");
    EXPECT_FALSE(ran.timedOut);

    auto waiter = spawn({"sh", "-c", "read x; echo \"ready $x\"; cat >/dev/null; echo done"}, path);
    ASSERT_NE(waiter, nullptr);
    RunOptions held;
    held.input = "1\n";
    int asked = 0;
    held.closeInputWhen = [&](const ChildProcess& c) {
        ++asked;
        return c.out.find("ready 1\n") != std::string::npos;
    };
    ran = runToEnd(*waiter, held);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(ran.output, "ready 1\ndone\n");
    EXPECT_TRUE(ran.exited && ran.status == 0);

    auto sleeper = spawn({"sleep", "600"}, path);
    ASSERT_NE(sleeper, nullptr);
    RunOptions bounded;
    bounded.limit = 200ms;
    ran = runToEnd(*sleeper, bounded);
    EXPECT_TRUE(ran.timedOut);
    EXPECT_FALSE(ran.exited);
    EXPECT_EQ(ran.signal, SIGKILL);
    EXPECT_TRUE(detail::processGone(sleeper->pid));
}

}  // namespace
}  // namespace orv::testing
