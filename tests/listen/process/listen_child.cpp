#include "tests/listen/process/listen_child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "listen/listen_process.h"
#include "tests/harness/process_status.h"
#include "tests/tools/accepted_stream.h"

namespace orv::listen::testing {
namespace {

// A bound against hanging the suite, never a measure of speed.
constexpr std::chrono::seconds kPatience{30};

// Where the child finds its ends of the cue and note pipes.
constexpr int kCueFd = 3;
constexpr int kNoteFd = 4;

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
    orv::testing::writeAll(noteFd, text + "\n");
}

void ChildWorld::spawnScript(std::function<void(ChildWorld&)> script) {
    std::thread([this, script = std::move(script)] { script(*this); }).detach();
}

ListenChild::ListenChild(Setup setup, TapTimeouts timeouts,
                         std::vector<std::pair<std::string, std::string>> environment) {
    using orv::testing::ExtraPipe;
    orv::testing::ChildOptions options;
    options.extraPipes = {{ExtraPipe::Direction::toChild, kCueFd},
                          {ExtraPipe::Direction::fromChild, kNoteFd}};
    child_ = orv::testing::forkChild(
        [&]() -> int {
            ::unsetenv("ORV_TAP_RMS");
            ::unsetenv("ORV_TAP_CAPTURE_RATE");
            for (const auto& [name, value] : environment) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            // Lives as long as the process: the entry point never returns.
            auto* world = new ChildWorld;
            world->service = std::make_shared<fakes::FakeCaptureService>();
            world->apps = std::make_shared<fakes::FakeRunningApplications>();
            world->cueFd = kCueFd;
            world->noteFd = kNoteFd;
            if (setup) {
                setup(*world);
            }
            runListenProcess(world->service, world->apps, timeouts);
        },
        options);
    if (!child_) {
        ADD_FAILURE() << "cannot fork the orv-listen child";
        child_ = std::make_unique<orv::testing::ChildProcess>();  // answers as ended at once
    }
}

ListenChild::~ListenChild() {
    if (!status_ && child_->pid > 0) {
        child_->kill(SIGKILL);
        child_->waitExit(std::chrono::seconds(5), nullptr);
    }
    if (child_->pid > 0) {
        orv::testing::expectAcceptedStream(child_->out, "the orv-listen child");
    }
}

bool ListenChild::outputIsFull() const {
    return child_->stdoutFd >= 0 &&
           orv::reliability::pipeIsFull(child_->pid, STDOUT_FILENO, child_->stdoutFd);
}

void ListenChild::send(std::string_view bytes) {
    child_->write(bytes);
}

void ListenChild::closeInput() {
    child_->closeInput();
}

void ListenChild::closeOutput() {
    child_->closeOutput();
}

void ListenChild::cue(std::string_view text) {
    if (!child_->extraFds.empty()) {
        orv::testing::writeAll(child_->extraFds[0], std::string(text) + "\n");
    }
}

void ListenChild::parseNew() {
    const std::string& out = child_->out;
    if (parsedUpTo_ < out.size()) {
        std::vector<inspect::Record> records;
        parser_.feed({reinterpret_cast<const std::uint8_t*>(out.data()) + parsedUpTo_,
                      out.size() - parsedUpTo_},
                     records);
        parsedUpTo_ = out.size();
        parsed_.insert(parsed_.end(), std::make_move_iterator(records.begin()),
                       std::make_move_iterator(records.end()));
    }
}

void ListenChild::pump(const std::function<bool()>& ready) {
    const auto pumped = child_->pump(kPatience, [&] {
        parseNew();
        return ready();
    });
    parseNew();
    if (pumped == orv::testing::ChildProcess::Pumped::timedOut) {
        ADD_FAILURE() << "the child wrote nothing more for " << kPatience.count() << " s";
        child_->kill(SIGKILL);
    }
}

std::optional<Record> ListenChild::next() {
    pump([&] { return !parsed_.empty() || parser_.error() || outEnded(); });
    if (parsed_.empty()) {
        if (const auto& fault = parser_.error()) {
            ADD_FAILURE() << "malformed standard output at offset " << fault->offset << ": "
                          << fault->message;
        } else if (handedOut_ < child_->out.size()) {
            ADD_FAILURE() << "standard output ended inside a record: "
                          << child_->out.substr(handedOut_, 40);
        }
        return std::nullopt;
    }
    inspect::Record parsed = std::move(parsed_.front());
    parsed_.pop_front();
    const std::string& stream = child_->out;
    const std::size_t lf = stream.find('\n', parsed.offset);
    Record record;
    record.line = stream.substr(parsed.offset, lf - parsed.offset);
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
    if (!child_->waitExit(kPatience, &status)) {
        ADD_FAILURE() << "the child did not end within " << kPatience.count()
                      << " s of closing its output";
        child_->kill(SIGKILL);
        child_->waitExit(std::chrono::seconds(5), &status);
    }
    status_ = status;
    return status;
}

std::vector<std::string> ListenChild::notes() {
    const std::string notesText = child_->extraOut.size() > 1 ? child_->extraOut[1] : "";
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = notesText.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(notesText.substr(start, lf - start));
    }
    return lines;
}

bool ListenChild::awaitNote(const std::string& text) {
    auto noted = [&] {
        auto lines = notes();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    pump([&] { return noted() || child_->extraFds.size() < 2 || child_->extraFds[1] < 0; });
    return noted();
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
