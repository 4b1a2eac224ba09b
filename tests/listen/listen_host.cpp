#include "tests/listen/listen_host.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace orv::testing {
namespace {

std::function<bool(const Json&)> hasId(std::int64_t id) {
    return [id](const Json& j) {
        return j.contains("id") && j["id"].is_number_integer() && j["id"] == id;
    };
}

}  // namespace

std::unique_ptr<ListenHost> ListenHost::start(const std::string& binary,
                                              const std::vector<std::string>& env,
                                              ListenHostEnd atEnd) {
    std::unique_ptr<ListenHost> host(new ListenHost());
    host->atEnd_ = std::move(atEnd);
    host->child_ = spawn({binary}, env, true);
    if (!host->child_) {
        return nullptr;
    }
    host->stdoutReader_ = std::thread([h = host.get()] { h->readStdout(); });
    host->stderrReader_ = std::thread([h = host.get()] { h->readStderr(); });
    return host;
}

ListenHost::~ListenHost() {
    if (running()) {
        std::lock_guard lock(mutex_);
        hostKilled_ = true;
    }
    child_->kill(SIGKILL);
    child_->waitExit(std::chrono::seconds(10), nullptr);
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
    if (stdoutReader_.joinable()) {
        stdoutReader_.join();
    }
    if (stderrReader_.joinable()) {
        stderrReader_.join();
    }
    // The readers are done: nothing changes any more.
    if (atEnd_.checkStream) {
        atEnd_.checkStream(fault_);
    }
    // What the program said is the first thing to read when a test of it failed.
    if (atEnd_.showStderr && atEnd_.showStderr()) {
        std::string text;
        for (const std::string& line : stderr_) {
            text += "  " + line + "\n";
        }
        std::fprintf(stderr, "orv-listen (pid %d) standard error:\n%s",
                     static_cast<int>(child_->pid), text.c_str());
    }
}

void ListenHost::send(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (child_->stdinFd >= 0 && done < text.size()) {
        ssize_t n = ::write(child_->stdinFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::optional<Json> ListenHost::command(Json command, std::chrono::milliseconds timeout) {
    std::int64_t id = 0;
    std::size_t from = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        from = records_.size();
    }
    command["id"] = id;
    send(command.dump());
    auto reply = waitForJson(hasId(id), timeout, from);
    if (!reply) {
        return std::nullopt;
    }
    return reply->second;
}

void ListenHost::closeInput() {
    if (child_->stdinFd >= 0) {
        ::close(child_->stdinFd);
        child_->stdinFd = -1;
    }
}

void ListenHost::pauseReading() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    changed_.wait(lock, [&] { return parked_ || outputEnded_; });
}

void ListenHost::resumeReading() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
}

void ListenHost::closeOutput() {
    pauseReading();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (child_->stdoutFd >= 0) {
            ::close(child_->stdoutFd);
            child_->stdoutFd = -1;
        }
        paused_ = false;
    }
    changed_.notify_all();
}

void ListenHost::readStdout() {
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        int fd = -1;
        {
            std::unique_lock lock(mutex_);
            if (paused_) {
                parked_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !paused_; });
                parked_ = false;
            }
            if (closing_) {
                break;
            }
            fd = child_->stdoutFd;
        }
        // A short poll, so that a pause takes effect within it.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        const Clock::time_point arrived = Clock::now();
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        take(chunk.data(), static_cast<std::size_t>(n), arrived);
    }
    finishStream();
}

void ListenHost::take(const std::uint8_t* data, std::size_t size, Clock::time_point arrived) {
    std::vector<inspect::Record> fresh;
    std::lock_guard lock(mutex_);
    if (parser_.error()) {
        return;  // nothing after a framing fault can be read
    }
    auto framing = parser_.feed({data, size}, fresh);
    // The records before a framing fault come first and may break a rule earlier.
    for (inspect::Record& record : fresh) {
        if (!fault_) {
            fault_ = validator_.check(record);
        }
        content_.add(record);
        records_.push_back(std::move(record));
        arrivals_.push_back(arrived);
    }
    if (!fault_) {
        fault_ = framing;
    }
    changed_.notify_all();
}

void ListenHost::finishStream() {
    std::lock_guard lock(mutex_);
    if (!fault_) {
        auto cut = parser_.finish();
        // A record that the host itself cut short at the end is not the program's fault;
        // one whose bytes before the end are already wrong is.
        const bool hostCut = (closing_ || hostKilled_) && cut && cut->offset == parser_.offset();
        if (!hostCut) {
            fault_ = cut;
        }
    }
    outputEnded_ = true;
    changed_.notify_all();
}

void ListenHost::readStderr() {
    const int fd = child_->stderrFd;
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
            stderr_.push_back(pending.substr(0, lf));
            pending.erase(0, lf + 1);
        }
        changed_.notify_all();
    }
}

std::optional<std::pair<std::size_t, Json>> ListenHost::waitForJson(
    const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout,
    std::size_t from) {
    std::unique_lock lock(mutex_);
    std::optional<std::pair<std::size_t, Json>> found;
    std::size_t scanned = from;
    changed_.wait_for(lock, timeout, [&] {
        for (; scanned < records_.size(); ++scanned) {
            const inspect::Record& r = records_[scanned];
            if (r.kind == inspect::Record::Kind::json && match(r.object)) {
                found = std::make_pair(scanned, r.object);
                return true;
            }
        }
        return outputEnded_;
    });
    return found;
}

bool ListenHost::waitForSamples(std::int64_t samples, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::int64_t>(content_.samples.size()) >= samples || outputEnded_;
    });
    return static_cast<std::int64_t>(content_.samples.size()) >= samples;
}

std::optional<std::string> ListenHost::waitForStderr(const std::string& text,
                                                     std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const std::string& line : stderr_) {
            if (line.find(text) != std::string::npos) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool ListenHost::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return outputEnded_ || closing_; });
}

bool ListenHost::waitExit(std::chrono::milliseconds timeout, int* status) {
    const auto deadline = Clock::now() + timeout;
    if (!waitForEnd(timeout)) {
        return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return child_->waitExit(std::max(left, std::chrono::milliseconds(0)), status);
}

bool ListenHost::running() {
    return !child_->waitExit(std::chrono::milliseconds(0), nullptr);
}

std::vector<inspect::Record> ListenHost::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

Clock::time_point ListenHost::arrivedAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return arrivals_.at(index);
}

std::int64_t ListenHost::samples() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(content_.samples.size());
}

std::vector<std::int16_t> ListenHost::pcm() const {
    std::lock_guard lock(mutex_);
    return content_.samples;
}

std::uint64_t ListenHost::bytes() const {
    std::lock_guard lock(mutex_);
    return parser_.offset();
}

std::optional<inspect::StreamError> ListenHost::fault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

std::vector<std::string> ListenHost::stderrLines() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

int ListenHost::countEvents(const std::string& name, std::size_t from) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (std::size_t i = from; i < records_.size(); ++i) {
        const inspect::Record& r = records_[i];
        count += r.kind == inspect::Record::Kind::json &&
                 stringField(r.object, "evt").value_or("") == name;
    }
    return count;
}

std::function<bool(const Json&)> isEvent(const std::string& name) {
    return [name](const Json& j) { return stringField(j, "evt").value_or("") == name; };
}

}  // namespace orv::testing
