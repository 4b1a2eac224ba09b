#include "listen/capture/pipewire/sample_poster.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/serial_queue.h"
#include "listen/io/output.h"

namespace orv::listen::pipewire {
namespace {

// How often the ring is emptied when nothing wakes the thread. The capture node wakes
// it as audio arrives, so that a cycle's audio reaches the gate as soon as it is
// captured (a poll alone added up to its whole period, 20 ms on average, to every
// "speechStart").
constexpr int POLL_INTERVAL_MS = 40;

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

SamplePoster::SamplePoster(SampleRing& ring, std::chrono::microseconds maxBacklog)
    : ring_(ring),
      maxBacklogUs_(maxBacklog.count()),
      backlogUs_(std::make_shared<std::atomic<std::int64_t>>(0)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0) {
        log("no eventfd for the sample poster; captured audio is polled every " +
            std::to_string(POLL_INTERVAL_MS) + " ms");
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
    // frames / rate >= MIN_WAKE, kept in integers: the time pushed in units of 1 / rate s
    // is summed as frames * 1000 / rate ms without a division.
    framesSinceWakeTimesRate_ += static_cast<std::uint64_t>(frames) * 1000;
    if (framesSinceWakeTimesRate_ >= static_cast<std::uint64_t>(MIN_WAKE.count()) * rate) {
        framesSinceWakeTimesRate_ = 0;
        signal(wakeFd_);
    }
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
            if (::poll(&entry, 1, POLL_INTERVAL_MS) > 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] ssize_t got = ::read(wakeFd_, &count, sizeof count);
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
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
        queue->async([output, buffer, backlog = backlogUs_, us] {
            output->didOutputSampleBuffer(*buffer, StreamOutputType::audio);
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
