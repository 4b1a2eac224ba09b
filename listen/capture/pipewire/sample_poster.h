// Moves captured audio from the real-time side to the registered stream output: a
// thread of its own, woken by the real-time thread (`wake`) once at least MIN_WAKE of
// audio has been pushed since its last wake (every cycle at the usual 21 ms quantum, every
// few cycles at short quanta), takes the blocks that the capture node put into the ring,
// joins consecutive blocks of one rate into one planar two-channel AudioSampleBuffer that
// owns its samples, and posts it to the output's queue. The real-time thread touches the
// ring and, at a wake, writes to a non-blocking eventfd; it never locks or allocates.
// Without wakes (a producer that only pushes) the thread still empties the ring every
// POLL_INTERVAL.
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

    explicit SamplePoster(SampleRing& ring,
                          std::chrono::microseconds maxBacklog = DEFAULT_MAX_BACKLOG);
    ~SamplePoster();  // stops the thread
    SamplePoster(const SamplePoster&) = delete;
    SamplePoster& operator=(const SamplePoster&) = delete;

    void setOutput(std::shared_ptr<StreamOutput> output, std::shared_ptr<SerialQueue> queue);
    void start();
    // Audio pushed between two wakes of the thread, at least: a wake costs the real-time
    // thread a system call and the poster and the audio queue a task switch each, so a
    // short quantum does not multiply them, while the audio waits at most this long.
    static constexpr std::chrono::milliseconds MIN_WAKE{20};

    // Real-time thread only, after pushing `frames` frames at `rate` Hz to the ring: wakes
    // the thread when MIN_WAKE of audio has been pushed since the last wake. The wake is
    // one write(2) to a non-blocking eventfd.
    void pushed(std::uint32_t frames, std::uint32_t rate);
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
    // Audio posted to the queue and not yet handled, in microseconds; shared with the
    // posted tasks, which may outlive the poster.
    std::shared_ptr<std::atomic<std::int64_t>> backlogUs_;
    std::int64_t droppedBacklogUs_ = 0;  // since the last report; poster thread only
    std::atomic<std::int64_t> droppedBehindUs_{0};
    std::mutex mutex_;
    int wakeFd_ = -1;                             // eventfd; written by wake() and stop()
    std::uint64_t framesSinceWakeTimesRate_ = 0;  // real-time thread only; see pushed()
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
