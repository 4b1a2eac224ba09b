#include "tests/listen/process/listen_child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "listen/listen_process.h"
#include "tests/reliability/process_status.h"
#include "tests/tools/accepted_stream.h"

namespace orv::listen::testing {
namespace {

// A bound against hanging the suite, never a measure of speed.
constexpr std::chrono::seconds kPatience{30};

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void writeFully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
};

}  // namespace

std::string ChildWorld::awaitCue() {
    std::string text;
    char c;
    while (true) {
        ssize_t n = ::read(cueFd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            return text;
        }
        text.push_back(c);
    }
}

void ChildWorld::note(const std::string& text) {
    writeFully(noteFd, text + "\n");
}

void ChildWorld::spawnScript(std::function<void(ChildWorld&)> script) {
    std::thread([this, script = std::move(script)] { script(*this); }).detach();
}

ListenChild::ListenChild(Setup setup, TapTimeouts timeouts,
                         std::vector<std::pair<std::string, std::string>> environment) {
    // A child that is gone must fail a write, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    Pipe in, out, err, cue, notes;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in.read, 0);
        ::dup2(out.write, 1);
        ::dup2(err.write, 2);
        for (int fd :
             {in.read, in.write, out.read, out.write, err.read, err.write, cue.write, notes.read}) {
            ::close(fd);
        }
        ::unsetenv("ORV_TAP_RMS");
        ::unsetenv("ORV_TAP_CAPTURE_RATE");
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // Lives as long as the process: the entry point never returns.
        auto* world = new ChildWorld;
        world->service = std::make_shared<fakes::FakeCaptureService>();
        world->apps = std::make_shared<fakes::FakeRunningApplications>();
        world->cueFd = cue.read;
        world->noteFd = notes.write;
        if (setup) {
            setup(*world);
        }
        runListenProcess(world->service, world->apps, timeouts);
    }
    for (int fd : {in.read, out.write, err.write, cue.read, notes.write}) {
        ::close(fd);
    }
    in_ = in.write;
    out_fd_ = out.read;
    err_ = err.read;
    cue_ = cue.write;
    notes_ = notes.read;
}

ListenChild::~ListenChild() {
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (pid_ > 0) {
        orv::testing::expectAcceptedStream(stream_, "the orv-listen child");
    }
    for (int* fd : {&in_, &out_fd_, &err_, &cue_, &notes_}) {
        closeFd(*fd);
    }
}

bool ListenChild::outputIsFull() const {
    return out_fd_ >= 0 && orv::reliability::pipeIsFull(pid_, STDOUT_FILENO, out_fd_);
}

void ListenChild::send(std::string_view bytes) {
    writeFully(in_, bytes);
}

void ListenChild::closeInput() {
    closeFd(in_);
}

void ListenChild::closeOutput() {
    closeFd(out_fd_);
    outEnded_ = true;
}

void ListenChild::cue(std::string_view text) {
    writeFully(cue_, std::string(text) + "\n");
}

void ListenChild::pump(const std::function<bool()>& ready) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
        struct Source {
            int* fd;
            std::string* into;
        };
        std::vector<Source> sources;
        std::vector<pollfd> fds;
        for (Source s :
             {Source{&out_fd_, &stream_}, Source{&err_, &errors_}, Source{&notes_, &notesText_}}) {
            if (*s.fd >= 0) {
                sources.push_back(s);
                fds.push_back(pollfd{*s.fd, POLLIN, 0});
            }
        }
        if (fds.empty()) {
            return;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the child wrote nothing more for " << kPatience.count() << " s";
            ::kill(pid_, SIGKILL);
            return;
        }
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            char chunk[65536];
            ssize_t got = ::read(*sources[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sources[i].into->append(chunk, static_cast<std::size_t>(got));
                if (sources[i].fd == &out_fd_) {
                    std::vector<inspect::Record> records;
                    parser_.feed({reinterpret_cast<const std::uint8_t*>(chunk),
                                  static_cast<std::size_t>(got)},
                                 records);
                    parsed_.insert(parsed_.end(), std::make_move_iterator(records.begin()),
                                   std::make_move_iterator(records.end()));
                }
            } else if (got == 0 || errno != EINTR) {
                if (sources[i].fd == &out_fd_) {
                    outEnded_ = true;
                }
                closeFd(*sources[i].fd);
            }
        }
    }
}

std::optional<Record> ListenChild::next() {
    pump([&] { return !parsed_.empty() || parser_.error() || outEnded_; });
    if (parsed_.empty()) {
        if (const auto& fault = parser_.error()) {
            ADD_FAILURE() << "malformed standard output at offset " << fault->offset << ": "
                          << fault->message;
        } else if (handedOut_ < stream_.size()) {
            ADD_FAILURE() << "standard output ended inside a record: "
                          << stream_.substr(handedOut_, 40);
        }
        return std::nullopt;
    }
    inspect::Record parsed = std::move(parsed_.front());
    parsed_.pop_front();
    const std::size_t lf = stream_.find('\n', parsed.offset);
    Record record;
    record.line = stream_.substr(parsed.offset, lf - parsed.offset);
    if (parsed.kind == inspect::Record::Kind::frame) {
        record.kind = Record::Kind::pcm;
        record.payload = std::move(parsed.payload);
    }
    handedOut_ = lf + 1 + record.payload.size();
    return record;
}

std::vector<Record> ListenChild::rest() {
    std::vector<Record> records;
    while (auto record = next()) {
        records.push_back(std::move(*record));
    }
    return records;
}

int ListenChild::wait() {
    if (status_) {
        return *status_;
    }
    pump([] { return false; });
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    return status;
}

std::vector<std::string> ListenChild::notes() {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = notesText_.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(notesText_.substr(start, lf - start));
    }
    return lines;
}

bool ListenChild::awaitNote(const std::string& text) {
    auto noted = [&] {
        auto lines = notes();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    pump([&] { return noted() || notes_ < 0; });
    return noted();
}

int exitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> diagnostics(const std::string& errors) {
    const std::string prefix = "[orv-listen] ";
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = errors.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = errors.substr(start, lf - start);
        lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    if (start < errors.size()) {
        lines.push_back(errors.substr(start) + " (no line feed)");
    }
    return lines;
}

}  // namespace orv::listen::testing
