// orv-desktop-session [--wm] [--no-x] [--sway] [--a11y] [--audio | --pulseaudio] [--size WxH]
//                     [--monitors N]
//                     -- COMMAND ARGS...
// Brings a private headless desktop up, runs COMMAND in it, tears the desktop down and
// exits with COMMAND's status (128 + N when a signal N ended it; 125 when the desktop
// could not be brought up). While COMMAND runs, $ORV_SESSION_DIR/env holds the session's
// variables as shell lines, for scripts that start more programs in it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/harness/desktop_session.h"

extern char** environ;

namespace {

using orv::testing::DesktopSession;
using orv::testing::SessionOptions;

constexpr int kSessionFailed = 125;

std::atomic<int> pendingSignal{0};
// A terminal's Ctrl-C reaches the command directly (same process group); only signals
// sent to this process alone are passed on, so that the command does not get two.
std::atomic<bool> forward{false};

void remember(int sig, siginfo_t* info, void*) {
    forward = info->si_code == SI_USER || info->si_code == SI_QUEUE;
    pendingSignal = sig;
}

int usage(const char* message) {
    std::fprintf(stderr,
                 "orv-desktop-session: %s\n"
                 "usage: orv-desktop-session [--wm] [--no-x] [--sway] [--a11y] "
                 "[--audio | --pulseaudio] [--size WxH] [--monitors N] -- COMMAND ARGS...\n",
                 message);
    return 2;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The session's own variables: those of its environment that differ from ours.
bool writeEnvFile(const DesktopSession& session) {
    std::ofstream out(session.directory() + "/env");
    for (const auto& entry : session.environment()) {
        auto equals = entry.find('=');
        std::string name = entry.substr(0, equals), value = entry.substr(equals + 1);
        const char* current = std::getenv(name.c_str());
        if (!current || value != current) {
            out << "export " << name << "=" << shellQuoted(value) << "\n";
        }
    }
    // And those of ours that the session removes (another desktop's WAYLAND_DISPLAY, ...).
    auto env = session.environment();
    for (char** entry = environ; *entry; ++entry) {
        std::string name(*entry, std::strcspn(*entry, "="));
        bool kept = std::any_of(env.begin(), env.end(),
                                [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        if (!kept) {
            out << "unset " << name << "\n";
        }
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    SessionOptions options;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        std::string arg = argv[i];
        if (arg == "--wm") {
            options.windowManager = true;
        } else if (arg == "--no-x") {
            options.x11 = false;
        } else if (arg == "--sway") {
            options.sway = true;
        } else if (arg == "--a11y") {
            options.accessibility = true;
        } else if (arg == "--audio") {
            options.audio = true;
        } else if (arg == "--pulseaudio") {
            options.pulseAudio = true;
        } else if (arg == "--size" && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &options.width, &options.height) == 2) {
            ++i;
        } else if (arg == "--monitors" && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%d", &options.monitors) == 1) {
            ++i;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (i + 1 >= argc) {
        return usage("no command");
    }
    if (options.windowManager && !options.x11) {
        return usage("--wm needs X");
    }
    std::vector<std::string> command(argv + i + 1, argv + argc);

    // Signals are held off while the desktop comes up and forwarded to the command after.
    struct sigaction action {};
    action.sa_sigaction = remember;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }

    std::string error;
    auto session = DesktopSession::start(options, &error);
    if (!session) {
        std::fprintf(stderr, "orv-desktop-session: %s\n", error.c_str());
        return kSessionFailed;
    }
    if (!writeEnvFile(*session)) {
        std::fprintf(stderr, "orv-desktop-session: cannot write %s/env\n",
                     session->directory().c_str());
        return kSessionFailed;
    }
    if (pendingSignal) {
        return 128 + pendingSignal;
    }
    auto child = orv::testing::spawn(command, session->environment(), false);
    if (!child) {
        std::fprintf(stderr, "orv-desktop-session: cannot run %s\n", command[0].c_str());
        return 127;
    }
    int status = 0;
    while (!child->waitExit(std::chrono::milliseconds(100), &status)) {
        if (int sig = pendingSignal.exchange(0); sig && forward) {
            child->kill(sig);
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
