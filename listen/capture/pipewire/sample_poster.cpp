#include "listen/capture/pipewire/sample_poster.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "common/serial_queue.h"
#include "listen/io/output.h"

namespace orv::listen::pipewire {
namespace {

// Without an eventfd the poll is all there is. The capture node's wakes bring a
// cycle's audio to the gate as soon as it completes a window; a poll alone added up to
// its whole period, 20 ms on average, to every "speechStart".
constexpr int POLL_ONLY_INTERVAL_MS = 40;

std::int64_t wakeAfterUs(std::optional<std::chrono::microseconds> wanted) {
    using std::chrono::microseconds;
    const microseconds wake = wanted.value_or(SamplePoster::DEFAULT_WAKE);
    return std::clamp<microseconds>(wake, SamplePoster::SHORTEST_WAKE, SamplePoster::LONGEST_WAKE)
        .count();
}

void signal(int fd) {
    const std::uint64_t one = 1;
    // Non-blocking: a counter that is full already wakes the reader.
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}
// A joined buffer holds at most this many frames.
constexpr std::uint32_t MAX_FRAMES_PER_BUFFER = 16384;

}  // namespace

AudioSampleBuffer makeStereoSampleBuffer(std::vector<float> samples, std::uint32_t frames,
                                         double rate) {
    auto storage = std::make_shared<std::vector<float>>(std::move(samples));
    AudioSampleBuffer buffer;
    buffer.sampleRate = rate;
    buffer.channelsPerFrame = 2;
    buffer.bitsPerChannel = 32;
    buffer.frameCount = frames;
    const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
    buffer.buffers.push_back(AudioBufferData{1, bytes, storage->data()});
    buffer.buffers.push_back(AudioBufferData{1, bytes, storage->data() + frames});
    buffer.storage = std::move(storage);
    return buffer;
}

SamplePoster::SamplePoster(SampleRing& ring, std::chrono::microseconds maxBacklog,
                           std::chrono::milliseconds pollInterval)
    : ring_(ring),
      maxBacklogUs_(maxBacklog.count()),
      pollInterval_(pollInterval),
      backlogUs_(std::make_shared<std::atomic<std::int64_t>>(0)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      wakeAfterUs_(std::make_shared<std::atomic<std::int64_t>>(wakeAfterUs(std::nullopt))) {
    if (wakeFd_ < 0) {
        log("no eventfd for the sample poster; captured audio is polled every " +
            std::to_string(POLL_ONLY_INTERVAL_MS) + " ms");
    }
}

SamplePoster::~SamplePoster() {
    stop();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void SamplePoster::pushed(std::uint32_t frames, std::uint32_t rate) {
    if (wakeFd_ < 0 || rate == 0) {
        return;
    }
    // frames / rate s >= wakeAfter, kept in integers: the time pushed is summed as
    // frames * 10^6 in units of 1 / rate us, without a division.
    sinceWakeTimesRate_ += static_cast<std::uint64_t>(frames) * 1000000;
    const auto wakeAfter =
        static_cast<std::uint64_t>(wakeAfterUs_->load(std::memory_order_relaxed));
    if (sinceWakeTimesRate_ >= wakeAfter * rate) {
        sinceWakeTimesRate_ = 0;
        signal(wakeFd_);
    }
}

std::chrono::microseconds SamplePoster::wakeAfter() const {
    return std::chrono::microseconds(wakeAfterUs_->load(std::memory_order_relaxed));
}

void SamplePoster::setOutput(std::shared_ptr<StreamOutput> output,
                             std::shared_ptr<SerialQueue> queue) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
    queue_ = std::move(queue);
}

void SamplePoster::start() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable() && !stopping_) {
        thread_ = std::thread([this] { run(); });
    }
}

void SamplePoster::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        output_.reset();
        queue_.reset();
    }
    if (wakeFd_ >= 0) {
        signal(wakeFd_);
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

std::chrono::microseconds SamplePoster::backlog() const {
    return std::chrono::microseconds(backlogUs_->load());
}

std::chrono::microseconds SamplePoster::droppedBehind() const {
    return std::chrono::microseconds(droppedBehindUs_.load());
}

void SamplePoster::run() {
    while (!stopping_) {
        if (wakeFd_ >= 0) {
            pollfd entry{wakeFd_, POLLIN, 0};
            const auto timeout = std::min<std::int64_t>(pollInterval_.count(), INT_MAX);
            if (::poll(&entry, 1, static_cast<int>(timeout)) > 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] ssize_t got = ::read(wakeFd_, &count, sizeof count);
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_ONLY_INTERVAL_MS));
        }
        if (stopping_) {
            break;
        }
        drain();
    }
}

void SamplePoster::drain() {
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        output = output_;
        queue = queue_;
    }
    if (std::uint64_t dropped = ring_.takeDropped()) {
        log("dropped " + std::to_string(dropped) +
            " captured audio block(s): the audio queue fell behind");
    }
    // Left frames and right frames of the buffer being joined, kept apart until posting.
    std::vector<float> left;
    std::vector<float> right;
    std::uint32_t rate = 0;
    auto post = [&] {
        if (left.empty()) {
            return;
        }
        const auto frames = static_cast<std::uint32_t>(left.size());
        std::vector<float> samples = std::move(left);
        samples.insert(samples.end(), right.begin(), right.end());
        left.clear();
        right.clear();
        if (!output || !queue) {
            return;
        }
        const std::int64_t us = static_cast<std::int64_t>(frames) * 1000000 / std::max(rate, 1u);
        // A buffer is always posted when nothing waits, however long it is.
        const std::int64_t waiting = backlogUs_->load();
        if (waiting > 0 && waiting + us > maxBacklogUs_) {
            if (droppedBacklogUs_ == 0) {
                log("more than " + std::to_string(maxBacklogUs_ / 1000000) +
                    " s of captured audio is waiting to be written to standard output; "
                    "dropping captured audio until it catches up");
            }
            droppedBacklogUs_ += us;
            droppedBehindUs_ += us;
            return;
        }
        if (droppedBacklogUs_ > 0) {
            log("dropped " + std::to_string(droppedBacklogUs_ / 1000) +
                " ms of captured audio: standard output fell more than " +
                std::to_string(maxBacklogUs_ / 1000000) + " s behind");
            droppedBacklogUs_ = 0;
        }
        backlogUs_->fetch_add(us);
        auto buffer = std::make_shared<AudioSampleBuffer>(
            makeStereoSampleBuffer(std::move(samples), frames, rate));
        queue->async([output, buffer, backlog = backlogUs_, wakeAfter = wakeAfterUs_, us] {
            output->didOutputSampleBuffer(*buffer, StreamOutputType::audio);
            wakeAfter->store(wakeAfterUs(output->audioUntilNextWrite()), std::memory_order_relaxed);
            backlog->fetch_sub(us);
        });
    };
    SampleRing::Block block;
    while (ring_.pop(block)) {
        if (block.rate != rate || left.size() + block.frames > MAX_FRAMES_PER_BUFFER) {
            post();
            rate = block.rate;
        }
        left.insert(left.end(), block.samples.begin(), block.samples.begin() + block.frames);
        right.insert(right.end(), block.samples.begin() + block.frames, block.samples.end());
    }
    post();
}

}  // namespace orv::listen::pipewire
