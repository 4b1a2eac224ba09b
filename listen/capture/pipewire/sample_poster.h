// Moves captured audio from the real-time side to the registered stream output: a
// thread of its own, woken by the real-time thread once as much audio has been pushed
// since its last wake as the output said it needs before it writes again
// (StreamOutput::audioUntilNextWrite: for the tap, the rest of the speech-gate window being
// filled, so about one wake per 50 ms window instead of one per graph cycle), takes the
// blocks that the capture node put into the ring, joins consecutive blocks of one rate
// into one planar two-channel AudioSampleBuffer that owns its samples, and posts it to the
// output's queue. The real-time thread touches the ring and, at a wake, writes to a
// non-blocking eventfd; it never locks or allocates. Without wakes (a producer that only
// pushes) the thread still empties the ring every poll interval.
//
// What is posted and not yet handled is bounded: while the output's queue is blocked
// (the host has stopped reading standard output, so every write waits), buffers pile
// up there. Past `maxBacklog` of audio waiting, further buffers are dropped, counted
// and reported, rather than memory growing for as long as the host is stuck.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "listen/capture/capture_service.h"
#include "listen/capture/pipewire/sample_ring.h"

namespace orv::listen::pipewire {

class SamplePoster {
  public:
    static constexpr std::chrono::seconds DEFAULT_MAX_BACKLOG{60};
    // How often the ring is emptied when nothing wakes the thread: it only catches a
    // producer that never wakes it, and must not wake the thread between the capture
    // node's wakes, which come up to LONGEST_WAKE apart. (Without an eventfd the thread
    // polls every 40 ms instead.)
    static constexpr std::chrono::milliseconds DEFAULT_POLL_INTERVAL{250};

    explicit SamplePoster(SampleRing& ring,
                          std::chrono::microseconds maxBacklog = DEFAULT_MAX_BACKLOG,
                          std::chrono::milliseconds pollInterval = DEFAULT_POLL_INTERVAL);
    ~SamplePoster();  // stops the thread
    SamplePoster(const SamplePoster&) = delete;
    SamplePoster& operator=(const SamplePoster&) = delete;

    void setOutput(std::shared_ptr<StreamOutput> output, std::shared_ptr<SerialQueue> queue);
    void start();
    // A wake costs the real-time thread a system call and the poster and the audio queue
    // a task switch each. Audio pushed between two wakes while the output has not said
    // what it needs (before its first buffer, or an output that never says): a short
    // quantum does not multiply the wakes, while the audio waits at most this long.
    static constexpr std::chrono::milliseconds DEFAULT_WAKE{20};
    // What the output asks for is held within these: never a wake per short cycle, never
    // audio held back longer than this.
    static constexpr std::chrono::milliseconds SHORTEST_WAKE{2};
    static constexpr std::chrono::milliseconds LONGEST_WAKE{100};

    // Real-time thread only, after pushing `frames` frames at `rate` Hz to the ring: wakes
    // the thread once the audio pushed since the last wake reaches what the output needs.
    // The wake is one write(2) to a non-blocking eventfd.
    void pushed(std::uint32_t frames, std::uint32_t rate);
    // Audio the real-time thread pushes before its next wake, as pushed() uses it.
    std::chrono::microseconds wakeAfter() const;
    // Stops the thread and drops the output; nothing is posted afterwards.
    void stop();

    // Audio posted to the output's queue and not yet handled.
    std::chrono::microseconds backlog() const;
    // All audio dropped so far because the backlog was full.
    std::chrono::microseconds droppedBehind() const;

  private:
    void run();
    void drain();

    SampleRing& ring_;
    const std::int64_t maxBacklogUs_;
    const std::chrono::milliseconds pollInterval_;
    // Audio posted to the queue and not yet handled, in microseconds; shared with the
    // posted tasks, which may outlive the poster.
    std::shared_ptr<std::atomic<std::int64_t>> backlogUs_;
    std::int64_t droppedBacklogUs_ = 0;  // since the last report; poster thread only
    std::atomic<std::int64_t> droppedBehindUs_{0};
    std::mutex mutex_;
    int wakeFd_ = -1;  // eventfd; written by pushed() and stop()
    // Audio to push before the next wake, in microseconds: set on the output's queue after
    // each buffer, read by the real-time thread; shared with the posted tasks.
    std::shared_ptr<std::atomic<std::int64_t>> wakeAfterUs_;
    std::uint64_t sinceWakeTimesRate_ = 0;  // real-time thread only; see pushed()
    std::atomic<bool> stopping_{false};
    std::shared_ptr<StreamOutput> output_;
    std::shared_ptr<SerialQueue> queue_;
    std::thread thread_;
};

// A planar two-channel 32-bit float sample buffer holding `samples` (left frames, then
// right frames).
AudioSampleBuffer makeStereoSampleBuffer(std::vector<float> samples, std::uint32_t frames,
                                         double rate);

}  // namespace orv::listen::pipewire
