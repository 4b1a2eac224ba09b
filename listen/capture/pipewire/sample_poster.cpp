#include "listen/capture/pipewire/sample_poster.h"

#include <algorithm>
#include <chrono>

#include "common/serial_queue.h"
#include "listen/io/output.h"

namespace orv::listen::pipewire {
namespace {

// How often the ring is emptied: short against the speech gate's 50 ms windows, long
// enough to join several 5 ms quanta into one buffer.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(40);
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
      backlogUs_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

SamplePoster::~SamplePoster() {
    stop();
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
    wake_.notify_all();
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
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, POLL_INTERVAL, [this] { return stopping_; });
        if (stopping_) {
            break;
        }
        lock.unlock();
        drain();
        lock.lock();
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
