// Moves captured audio from the real-time side to the registered stream output: a
// thread of its own wakes every few milliseconds, takes the blocks that the capture
// node put into the ring, joins consecutive blocks of one rate into one planar
// two-channel AudioSampleBuffer that owns its samples, and posts it to the output's
// queue. The real-time thread only ever touches the ring.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "listen/capture/capture_service.h"
#include "listen/capture/pipewire/sample_ring.h"

namespace orv::listen::pipewire {

class SamplePoster {
  public:
    explicit SamplePoster(SampleRing& ring);
    ~SamplePoster();  // stops the thread
    SamplePoster(const SamplePoster&) = delete;
    SamplePoster& operator=(const SamplePoster&) = delete;

    void setOutput(std::shared_ptr<StreamOutput> output, std::shared_ptr<SerialQueue> queue);
    void start();
    // Stops the thread and drops the output; nothing is posted afterwards.
    void stop();

  private:
    void run();
    void drain();

    SampleRing& ring_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::shared_ptr<StreamOutput> output_;
    std::shared_ptr<SerialQueue> queue_;
    std::thread thread_;
};

// A planar two-channel 32-bit float sample buffer holding `samples` (left frames, then
// right frames).
AudioSampleBuffer makeStereoSampleBuffer(std::vector<float> samples, std::uint32_t frames,
                                         double rate);

}  // namespace orv::listen::pipewire
