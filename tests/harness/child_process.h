// Child processes of the tests, talked to over pipes: the program under test started as
// the host starts it, a piece of test code run in a forked child, a fixture application.
//
// spawn() executes a program with exactly the given environment; forkChild() runs a
// function in a forked copy of the test process. Either way the child's standard input,
// output and error are pipes (unless asked otherwise), further pipes can be handed to it
// at fixed descriptors, it dies with the thread that started it (PR_SET_PDEATHSIG), and
// it is stopped by its pid. Every read and wait takes a deadline.
//
// Two ways to talk to it: step by step (write(), readLine() or pump(), waitExit()), or
// all at once (runToEnd(): feed the input, read everything, collect the exit).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

// A pipe beyond the standard streams: descriptor `childFd` (3 and up) in the child, the
// other end in ChildProcess::extraFds.
struct ExtraPipe {
    enum class Direction { toChild, fromChild };
    Direction direction = Direction::fromChild;
    int childFd = 3;
};

struct ChildOptions {
    // Standard input, output and error are pipes held in the ChildProcess; without, the
    // child shares this process's.
    bool pipeStdio = true;
    // The child's standard output is a non-blocking pipe, as some hosts hand it over.
    bool nonBlockingOutput = false;
    std::vector<ExtraPipe> extraPipes;
};

// A running (or ended) child. Destruction kills and reaps a child that has not been
// waited for, and closes this process's ends of its pipes.
struct ChildProcess {
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid = -1;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;  // -1 once closed
    std::vector<ExtraPipe> extraPipes;               // as asked in ChildOptions
    std::vector<int> extraFds;                       // this process's end of each, -1 once closed

    // Writes all of `bytes` to standard input, blocking while the pipe is full; false
    // when the child no longer reads it.
    bool write(std::string_view bytes);
    void closeInput();   // standard input: the child sees its end
    void closeOutput();  // this process's end of standard output: the child's writes fail

    // What pump() has read from standard output, standard error and each extra pipe from
    // the child (empty for pipes to the child).
    std::string out, err;
    std::vector<std::string> extraOut;

    // Reads whatever arrives on standard output, standard error and the extra pipes from
    // the child, closing each at its end, until `ready` holds (checked before each wait
    // and after each read), every one of them has ended, or `timeout` has passed.
    enum class Pumped { ready, ended, timedOut };
    Pumped pump(std::chrono::milliseconds timeout, const std::function<bool()>& ready = {});

    // Waits for the child to end, at most `timeout`; true and the waitpid() status when it
    // has. A child that has already been reaped answers true again with the same status.
    bool waitExit(std::chrono::milliseconds timeout, int* status);
    void kill(int sig = SIGKILL);  // by pid, while not reaped
    ~ChildProcess();

    bool reaped = false;
    int exitStatus = 0;
};

// Starts argv[0] (looked up in PATH) with exactly `env`. nullptr when the program cannot
// be started. The first spawn() or forkChild() sets SIGPIPE to be ignored in this
// process, so that writing to a child that has died fails with EPIPE.
std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, bool pipeStdio = true);
std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env,
                                    const ChildOptions& options);

// Runs `body` in a forked child, which then exits with its result. The child keeps this
// process's environment, signal dispositions and other descriptors. nullptr when the
// fork fails.
std::unique_ptr<ChildProcess> forkChild(const std::function<int()>& body,
                                        const ChildOptions& options = {});

// Reads one line (without its line feed) from fd with a deadline; nullopt on timeout/EOF.
// Bytes read past the line are kept for the next call on the same fd; a last line without
// a line feed is delivered at EOF.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout);

// Writes all of `bytes` to `fd`; false when the reader has gone.
bool writeAll(int fd, std::string_view bytes);

struct RunOptions {
    // Written whole from a thread of its own, as a host that writes everything at once.
    std::string input{};
    // Close this process's end of standard output before any input is written.
    bool closeOutput = false;
    // The child is killed when output and error have not ended by then.
    std::chrono::milliseconds limit = std::chrono::seconds(30);
    // Asked after each read while the input is open; standard input is closed once it
    // answers true. Without it, standard input is closed as soon as the input is written.
    std::function<bool(const ChildProcess&)> closeInputWhen{};
    // Once the child's standard output pipe is full, nothing is read from it for this
    // long; then it is drained as usual.
    std::chrono::milliseconds holdFullOutput{0};
};

struct ChildRun {
    std::string output;
    std::string errors;
    bool exited = false;    // ended by exit, not by a signal
    int status = -1;        // the exit status when `exited`
    int signal = 0;         // the signal that ended it, if one did
    bool timedOut = false;  // killed at the limit, or still running 10 s after its output ended
    // Processor time the child used while its full output was held unread; -1 without a
    // hold (none asked, or the output never filled).
    double holdCpuSeconds = -1;
};

// Feeds `child` (started with standard streams on pipes) its input, reads its output and
// error to their end, and reaps it; every wait is bounded.
ChildRun runToEnd(ChildProcess& child, const RunOptions& options);

// Whether `output` holds a whole line (ended by its line feed) containing `text`.
bool hasLineWith(const std::string& output, std::string_view text);

// The exit of a wait status: 0..255 for an exit, -1 for anything else.
int exitCode(int status);

// `text` split at line feeds, each line without its line feed; a last piece without one
// is a line too.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace orv::testing
