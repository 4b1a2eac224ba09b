#include "listen/capture/pipewire/sample_poster.h"

#include <algorithm>
#include <condition_variable>
#include <string>
#include <vector>

#include "common/serial_queue.h"
#include "listen/io/output.h"

namespace orv::listen::pipewire {
namespace {

// A joined buffer holds at most this many frames, and one hand-off takes at most this
// many frames out of the ring before it hands them on: the queue's scratch memory stays
// small however far behind it was.
constexpr std::uint32_t MAX_FRAMES_PER_BUFFER = 16384;

std::int64_t microsecondsOf(std::size_t frames, std::uint32_t rate) {
    return static_cast<std::int64_t>(frames) * 1000000 / std::max(rate, 1u);
}

// Points `buffer` at `frames` frames of `left` and `right`, reusing its buffer list.
void pointAtStereo(AudioSampleBuffer& buffer, const float* left, const float* right,
                   std::uint32_t frames, double rate) {
    buffer.sampleRate = rate;
    buffer.channelsPerFrame = 2;
    buffer.bitsPerChannel = 32;
    buffer.frameCount = frames;
    const std::uint32_t bytes = frames * static_cast<std::uint32_t>(sizeof(float));
    buffer.buffers.resize(2);
    buffer.buffers[0] = AudioBufferData{1, bytes, left};
    buffer.buffers[1] = AudioBufferData{1, bytes, right};
}

}  // namespace

AudioSampleBuffer stereoSampleBuffer(const float* left, const float* right, std::uint32_t frames,
                                     double rate) {
    AudioSampleBuffer buffer;
    pointAtStereo(buffer, left, right, frames, rate);
    return buffer;
}

struct SamplePoster::Shared {
    Shared(std::size_t ringFloats, std::int64_t maxBacklogUs)
        : ring(ringFloats), maxBacklogUs(maxBacklogUs) {}

    // On the output's queue: hands on what the watch holds, then what the ring holds.
    void handOff();
    // On the watch thread: when the queue has taken nothing since the last look, takes the
    // ring's audio into `held` (bounded) and rings the doorbell.
    void watchOnce();

    SampleRing ring;
    const std::int64_t maxBacklogUs;

    // Guards the output and the doorbells made for it.
    std::mutex outputMutex;
    std::shared_ptr<StreamOutput> output;
    // Every doorbell made, so that the real-time thread's pointer stays valid; all but
    // the last are cancelled.
    std::vector<std::shared_ptr<Doorbell>> doorbells;

    // Serialises the ring's two consumers, the queue's hand-off and the watch, and guards
    // what follows up to `heldUs`.
    std::mutex takeMutex;
    struct Held {
        std::uint32_t rate = 0;
        std::vector<float> left;
        std::vector<float> right;
    };
    std::vector<Held> held;  // taken by the watch, oldest first
    std::uint64_t handOffs = 0;
    std::uint64_t handOffsSeen = 0;     // by the watch at its last look
    std::int64_t droppedBacklogUs = 0;  // since it was last reported
    bool droppingReported = false;
    std::atomic<std::int64_t> heldUs{0};
    // Audio to push before the next ring; set by the queue after each hand-off.
    std::atomic<std::int64_t> holdUs{0};
    std::atomic<std::int64_t> droppedBehindUs{0};

    // The queue's scratch, reused from one hand-off to the next.
    struct Segment {
        std::uint32_t rate = 0;
        std::size_t start = 0;
        std::uint32_t frames = 0;
    };
    std::vector<float> left;
    std::vector<float> right;
    std::vector<Segment> segments;
    AudioSampleBuffer view;
    // The watch's.
    SampleRing::Block block;
};

void SamplePoster::Shared::handOff() {
    std::shared_ptr<StreamOutput> receiver;
    {
        std::lock_guard lock(outputMutex);
        receiver = output;
    }
    if (!receiver) {
        return;
    }
    for (bool more = true; more;) {
        std::vector<Held> rescued;
        std::int64_t droppedUs = 0;
        left.clear();
        right.clear();
        segments.clear();
        {
            std::lock_guard lock(takeMutex);
            ++handOffs;
            rescued.swap(held);
            heldUs = 0;
            if (!rescued.empty()) {
                droppedUs = std::exchange(droppedBacklogUs, 0);
                droppingReported = false;
            }
            more = false;
            std::uint32_t frames = 0;
            std::uint32_t rate = 0;
            for (std::size_t start = left.size(); ring.popAppending(left, right, frames, rate);
                 start = left.size()) {
                if (segments.empty() || segments.back().rate != rate ||
                    segments.back().frames + frames > MAX_FRAMES_PER_BUFFER) {
                    segments.push_back(Segment{rate, start, 0});
                }
                segments.back().frames += frames;
                if (left.size() >= MAX_FRAMES_PER_BUFFER) {
                    more = true;
                    break;
                }
            }
        }
        if (std::uint64_t dropped = ring.takeDropped()) {
            log("dropped " + std::to_string(dropped) +
                " captured audio block(s): the audio queue fell behind");
        }
        if (droppedUs > 0) {
            log("dropped " + std::to_string(droppedUs / 1000) +
                " ms of captured audio: standard output fell more than " +
                std::to_string(maxBacklogUs / 1000000) + " s behind");
        }
        for (const Held& h : rescued) {
            pointAtStereo(view, h.left.data(), h.right.data(),
                          static_cast<std::uint32_t>(h.left.size()), h.rate);
            receiver->didOutputSampleBuffer(view, StreamOutputType::audio);
        }
        for (const Segment& segment : segments) {
            pointAtStereo(view, left.data() + segment.start, right.data() + segment.start,
                          segment.frames, segment.rate);
            receiver->didOutputSampleBuffer(view, StreamOutputType::audio);
        }
    }
    const std::optional<std::chrono::microseconds> needed = receiver->audioUntilNextOutput();
    const std::chrono::microseconds hold =
        needed ? std::clamp<std::chrono::microseconds>(*needed - HOLD_SLACK, MIN_WAKE, MAX_HOLD)
               : std::chrono::microseconds(MIN_WAKE);
    holdUs.store(hold.count(), std::memory_order_relaxed);
}

void SamplePoster::Shared::watchOnce() {
    {
        std::lock_guard lock(outputMutex);
        if (!output) {
            return;  // nobody would take what the watch kept
        }
    }
    bool took = false;
    bool startedDropping = false;
    {
        std::lock_guard lock(takeMutex);
        if (handOffs != handOffsSeen) {
            handOffsSeen = handOffs;
            return;  // the queue is taking the audio
        }
        std::int64_t kept = heldUs.load();
        while (ring.pop(block)) {
            const std::int64_t us = microsecondsOf(block.frames, block.rate);
            // A block is always kept when nothing is held, however long it is.
            if (kept > 0 && kept + us > maxBacklogUs) {
                droppedBacklogUs += us;
                droppedBehindUs += us;
                startedDropping = startedDropping || !droppingReported;
                droppingReported = true;
                continue;
            }
            if (held.empty() || held.back().rate != block.rate ||
                held.back().left.size() + block.frames > MAX_FRAMES_PER_BUFFER) {
                held.push_back(Held{block.rate, {}, {}});
            }
            Held& last = held.back();
            last.left.insert(last.left.end(), block.samples.begin(),
                             block.samples.begin() + block.frames);
            last.right.insert(last.right.end(), block.samples.begin() + block.frames,
                              block.samples.end());
            kept += us;
            took = true;
        }
        heldUs = kept;
    }
    if (startedDropping) {
        log("more than " + std::to_string(maxBacklogUs / 1000000) +
            " s of captured audio is waiting to be written to standard output; "
            "dropping captured audio until it catches up");
    }
    if (took) {
        std::lock_guard lock(outputMutex);
        if (!doorbells.empty()) {
            doorbells.back()->ring();
        }
    }
}

SamplePoster::SamplePoster(std::size_t ringFloats, std::chrono::microseconds maxBacklog)
    : shared_(std::make_shared<Shared>(ringFloats, maxBacklog.count())) {}

SamplePoster::~SamplePoster() {
    stop();
}

bool SamplePoster::push(std::uint32_t frames, std::uint32_t rate, const float* left,
                        const float* right) {
    return shared_->ring.push(frames, rate, left, right);
}

void SamplePoster::pushed(std::uint32_t frames, std::uint32_t rate) {
    if (rate == 0) {
        return;
    }
    // frames / rate >= hold, kept in integers without a division: the time pushed is
    // summed as frames * 1000000 (microseconds times the rate).
    const auto hold = static_cast<std::uint64_t>(
        std::max<std::int64_t>(shared_->holdUs.load(std::memory_order_relaxed),
                               std::chrono::microseconds(MIN_WAKE).count()));
    pushedSinceWakeUsTimesRate_ += static_cast<std::uint64_t>(frames) * 1000000;
    if (pushedSinceWakeUsTimesRate_ >= hold * rate) {
        pushedSinceWakeUsTimesRate_ = 0;
        if (Doorbell* doorbell = doorbell_.load(std::memory_order_acquire)) {
            doorbell->ring();
        }
    }
}

void SamplePoster::setOutput(std::shared_ptr<StreamOutput> output,
                             std::shared_ptr<SerialQueue> queue) {
    std::shared_ptr<Doorbell> doorbell;
    if (output && queue) {
        doorbell = queue->makeDoorbell([weak = std::weak_ptr<Shared>(shared_)] {
            if (auto shared = weak.lock()) {
                shared->handOff();
            }
        });
    }
    std::lock_guard lock(shared_->outputMutex);
    for (const auto& earlier : shared_->doorbells) {
        earlier->cancel();
    }
    shared_->output = doorbell ? std::move(output) : nullptr;
    if (doorbell) {
        shared_->doorbells.push_back(doorbell);
        doorbell_.store(doorbell.get(), std::memory_order_release);
    }
}

void SamplePoster::start() {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable() && !stopping_) {
        thread_ = std::thread([this] { watch(); });
    }
}

void SamplePoster::stop() {
    {
        std::lock_guard lock(shared_->outputMutex);
        shared_->output.reset();
        for (const auto& doorbell : shared_->doorbells) {
            doorbell->cancel();
        }
    }
    {
        std::lock_guard lock(threadMutex_);
        stopping_ = true;
    }
    watchChanged_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

std::chrono::microseconds SamplePoster::backlog() const {
    return std::chrono::microseconds(shared_->heldUs.load());
}

std::chrono::microseconds SamplePoster::droppedBehind() const {
    return std::chrono::microseconds(shared_->droppedBehindUs.load());
}

void SamplePoster::watch() {
    std::unique_lock lock(threadMutex_);
    while (!stopping_) {
        if (watchChanged_.wait_for(lock, WATCH_INTERVAL, [this] { return stopping_; })) {
            break;
        }
        lock.unlock();
        shared_->watchOnce();
        lock.lock();
    }
}

}  // namespace orv::listen::pipewire
