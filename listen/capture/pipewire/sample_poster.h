// Moves captured audio from the real-time side to the registered stream output. The
// real-time thread pushes each cycle's stereo block into the poster's ring and rings a
// doorbell of the output's queue once enough audio has been pushed since its last ring:
// at least MIN_WAKE, and at least what the output said it needs before it can write
// anything (StreamOutput::audioUntilNextOutput, less HOLD_SLACK, at most MAX_HOLD). The
// queue's own thread then takes what the ring holds, joins consecutive blocks of one rate
// into planar two-channel AudioSampleBuffers, hands them to the output and asks it again.
// The real-time thread touches only the ring, two atomics and the doorbell: it never
// locks or allocates, and a ring is one non-blocking write at most. So one thread is
// woken, not a hand-off thread and then the queue, and only when the audio can make the
// output write something (about once per gate window rather than every cycle), which
// holds nothing of the output back.
//
// A watch thread of its own looks every WATCH_INTERVAL whether the queue has taken
// anything since its last look. When it has not (the output's queue is blocked: the host
// has stopped reading standard output, so every write waits; or a producer pushed
// without waking), the watch takes the ring's audio into memory of its own and rings the
// doorbell, so that the ring never overflows while the queue waits. What the watch holds
// is bounded: past `maxBacklog` of audio, further audio is dropped, counted and
// reported, rather than memory growing for as long as the host is stuck. The queue
// always hands on what the watch holds before what is still in the ring, so the output
// gets the audio in capture order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "listen/capture/capture_service.h"
#include "listen/capture/pipewire/sample_ring.h"

namespace orv {
class Doorbell;
}

namespace orv::listen::pipewire {

class SamplePoster {
  public:
    static constexpr std::chrono::seconds DEFAULT_MAX_BACKLOG{60};
    // Audio pushed between two wakes of the queue, at least: a wake costs the real-time
    // thread a system call and the queue a task switch, so a short quantum does not
    // multiply them, while the audio waits at most this long.
    static constexpr std::chrono::milliseconds MIN_WAKE{20};
    // Taken off what the output asks for, so that the rounding of the converted audio's
    // length never makes a wake come a cycle late.
    static constexpr std::chrono::milliseconds HOLD_SLACK{2};
    // The most audio a ring waits for, whatever the output says.
    static constexpr std::chrono::milliseconds MAX_HOLD{100};
    // How often the watch looks at the queue's progress.
    static constexpr std::chrono::milliseconds WATCH_INTERVAL{500};

    // A ring of `ringFloats` floats (see SampleRing).
    explicit SamplePoster(std::size_t ringFloats,
                          std::chrono::microseconds maxBacklog = DEFAULT_MAX_BACKLOG);
    ~SamplePoster();  // stops
    SamplePoster(const SamplePoster&) = delete;
    SamplePoster& operator=(const SamplePoster&) = delete;

    void setOutput(std::shared_ptr<StreamOutput> output, std::shared_ptr<SerialQueue> queue);
    // Starts the watch thread.
    void start();

    // Real-time thread only: stores one block (SampleRing::push); false when it did not fit.
    bool push(std::uint32_t frames, std::uint32_t rate, const float* left, const float* right);
    // Real-time thread only, after pushing a cycle's `frames` frames at `rate` Hz: rings
    // the queue's doorbell when enough audio has been pushed since the last ring.
    void pushed(std::uint32_t frames, std::uint32_t rate);

    // Stops the watch and drops the output; nothing reaches the output once a hand-off in
    // progress on its queue has returned.
    void stop();

    // Audio the watch holds and the queue has not yet taken.
    std::chrono::microseconds backlog() const;
    // All audio dropped so far because the watch held its bound.
    std::chrono::microseconds droppedBehind() const;

  private:
    struct Shared;
    void watch();

    // Shared with the doorbell's handler, which may run on the queue after the poster is
    // gone.
    std::shared_ptr<Shared> shared_;
    std::atomic<Doorbell*> doorbell_{nullptr};      // read by the real-time thread
    std::uint64_t pushedSinceWakeUsTimesRate_ = 0;  // real-time thread only; see pushed()
    std::mutex threadMutex_;                        // guards stopping_
    std::condition_variable watchChanged_;
    bool stopping_ = false;
    std::thread thread_;
};

// A planar two-channel 32-bit float sample buffer that reads `left` and `right` (as many
// frames each) where they are; the caller keeps them alive while the buffer is used.
AudioSampleBuffer stereoSampleBuffer(const float* left, const float* right, std::uint32_t frames,
                                     double rate);

}  // namespace orv::listen::pipewire
