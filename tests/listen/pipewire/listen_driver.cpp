#include "tests/listen/pipewire/listen_driver.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orv::testing {
namespace {

// Reads exactly `size` bytes; false at end of input or on an error. Every byte read is
// also appended to `copy`, when given, even those of an incomplete read.
bool readExactly(int fd, void* data, std::size_t size, std::string* copy = nullptr) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        if (copy) {
            copy->append(bytes, static_cast<std::size_t>(n));
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readLineFrom(int fd, std::string& line, std::string* copy = nullptr) {
    line.clear();
    char c = 0;
    while (readExactly(fd, &c, 1, copy)) {
        if (c == '\n') {
            return true;
        }
        line.push_back(c);
    }
    return false;
}

}  // namespace

std::unique_ptr<ListenDriver> ListenDriver::start(
    const std::string& binary, const std::vector<std::string>& env,
    std::function<bool()> showStderrAtEnd,
    std::function<void(const std::string&)> checkStdoutAtEnd) {
    std::unique_ptr<ListenDriver> driver(new ListenDriver());
    driver->showStderrAtEnd_ = std::move(showStderrAtEnd);
    driver->checkStdoutAtEnd_ = std::move(checkStdoutAtEnd);
    driver->child_ = spawn({binary}, env, true);
    if (!driver->child_) {
        return nullptr;
    }
    driver->stdoutReader_ = std::thread([d = driver.get()] { d->readStdout(); });
    driver->stderrReader_ = std::thread([d = driver.get()] { d->readStderr(); });
    return driver;
}

ListenDriver::~ListenDriver() {
    child_->kill(SIGKILL);
    child_->waitExit(std::chrono::seconds(10), nullptr);
    if (stdoutReader_.joinable()) {
        stdoutReader_.join();
    }
    if (stderrReader_.joinable()) {
        stderrReader_.join();
    }
    // The readers are done: stdout_ is complete and no longer written.
    if (checkStdoutAtEnd_) {
        checkStdoutAtEnd_(stdout_);
    }
    // What the program said is the first thing to read when a test of it failed.
    if (showStderrAtEnd_ && showStderrAtEnd_()) {
        std::string text;
        for (const auto& line : stderr_) {
            text += "  " + line + "\n";
        }
        std::fprintf(stderr, "orv-listen (pid %d) standard error:\n%s",
                     static_cast<int>(child_->pid), text.c_str());
    }
}

void ListenDriver::send(const std::string& line) {
    std::string text = line + "\n";
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0 && child_->stdinFd >= 0) {
        ssize_t n = write(child_->stdinFd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void ListenDriver::closeInput() {
    if (child_->stdinFd >= 0) {
        close(child_->stdinFd);
        child_->stdinFd = -1;
    }
}

void ListenDriver::readStdout() {
    const int fd = child_->stdoutFd;
    while (true) {
        std::string head;
        if (!readLineFrom(fd, head, &stdout_)) {
            break;
        }
        ListenRecord record;
        if (head.rfind("AUD ", 0) == 0) {
            std::size_t size = std::stoul(head.substr(4));
            std::vector<std::int16_t> samples(size / 2);
            std::vector<char> bytes(size);
            if (!readExactly(fd, bytes.data(), size, &stdout_)) {
                break;
            }
            std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
            record.isPcm = true;
            record.pcm = std::move(samples);
        } else {
            record.json = nlohmann::json::parse(head, nullptr, false);
            if (!record.json.is_object()) {
                std::lock_guard lock(mutex_);
                malformed_ = true;
            }
        }
        record.arrived = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (record.isPcm) {
                record.pcmOffset = pcm_.size();
                pcm_.insert(pcm_.end(), record.pcm.begin(), record.pcm.end());
            }
            records_.push_back(std::move(record));
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void ListenDriver::readStderr() {
    std::string line;
    while (readLineFrom(child_->stderrFd, line)) {
        {
            std::lock_guard lock(mutex_);
            stderr_.push_back(line);
        }
        changed_.notify_all();
    }
}

std::optional<std::pair<std::size_t, ListenRecord>> ListenDriver::waitForJson(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout,
    std::size_t from) {
    std::unique_lock lock(mutex_);
    std::optional<std::pair<std::size_t, ListenRecord>> found;
    std::size_t scanned = from;
    changed_.wait_for(lock, timeout, [&] {
        for (; scanned < records_.size(); ++scanned) {
            const auto& record = records_[scanned];
            if (!record.isPcm && match(record.json)) {
                found = std::make_pair(scanned, record);
                return true;
            }
        }
        return ended_;
    });
    return found;
}

std::optional<nlohmann::json> ListenDriver::command(nlohmann::json command,
                                                    std::chrono::milliseconds timeout) {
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
    return reply->second.json;
}

bool ListenDriver::waitForSamples(std::size_t samples, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pcm_.size() >= samples || ended_; }) &&
           pcm_.size() >= samples;
}

std::optional<std::string> ListenDriver::waitForStderr(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& line : stderr_) {
            if (line.find(text) != std::string::npos) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool ListenDriver::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

std::vector<ListenRecord> ListenDriver::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::int16_t> ListenDriver::pcm() const {
    std::lock_guard lock(mutex_);
    return pcm_;
}

std::vector<std::string> ListenDriver::stderrLines() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

std::size_t ListenDriver::recordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

bool ListenDriver::sawMalformedOutput() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

std::function<bool(const nlohmann::json&)> isEvent(const std::string& name) {
    return [name](const nlohmann::json& j) { return j.value("evt", std::string()) == name; };
}

std::function<bool(const nlohmann::json&)> hasId(std::int64_t id) {
    return [id](const nlohmann::json& j) {
        return j.contains("id") && j["id"].is_number_integer() && j["id"].get<std::int64_t>() == id;
    };
}

}  // namespace orv::testing
