#include "tests/reliability/listen_host.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace orv::reliability {
namespace inspect = orv::inspect;

std::unique_ptr<ListenHost> ListenHost::start(const std::string& binary,
                                              const std::vector<std::string>& env) {
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<ListenHost> host(new ListenHost());
    host->child_ = orv::testing::spawn({binary}, env, true);
    if (!host->child_) {
        return nullptr;
    }
    host->stdoutReader_ = std::thread([h = host.get()] { h->readStdout(); });
    host->stderrReader_ = std::thread([h = host.get()] { h->readStderr(); });
    return host;
}

ListenHost::~ListenHost() {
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
    auto reply = waitForJson(
        [id](const Json& j) {
            return j.contains("id") && j["id"].is_number_integer() && j["id"] == id;
        },
        timeout, from);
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
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::vector<inspect::Record> fresh;
        std::lock_guard lock(mutex_);
        if (fault_) {
            continue;
        }
        fault_ = parser_.feed({chunk.data(), static_cast<std::size_t>(n)}, fresh);
        for (inspect::Record& record : fresh) {
            if (!fault_) {
                fault_ = validator_.check(record);
            }
            content_.add(record);
            records_.push_back(std::move(record));
        }
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!fault_ && !closing_) {
        fault_ = parser_.finish();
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

bool ListenHost::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const std::string& line : stderr_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

bool ListenHost::waitExit(std::chrono::milliseconds timeout, int* status) {
    const auto deadline = Clock::now() + timeout;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return outputEnded_ || closing_; })) {
            return false;
        }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return child_->waitExit(std::max(left, std::chrono::milliseconds(0)), status);
}

std::vector<inspect::Record> ListenHost::records() const {
    std::lock_guard lock(mutex_);
    return records_;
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

}  // namespace orv::reliability
