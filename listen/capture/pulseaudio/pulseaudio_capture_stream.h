// A capture stream on a PulseAudio server: one record stream per sink input of the target
// applications, each on the monitor source of its sink and restricted to that one sink
// input (pa_stream_set_monitor_stream), so that nothing else the sink plays is heard and
// nothing is moved; their audio is summed (monitor_mix.h) into one stereo stream of
// 32-bit floats at the configured rate.
//
// A sink input belongs to the process its client claims only where the kernel backs the
// claim (listen/capture/procfs/stream_owner.h, with the PulseAudio server in the place of
// the bridge): the server records no credentials of its clients, and
// application.process.id is whatever the client wrote. It is captured when that process
// is a target process or one of its descendants.
//
// The sink-input events of the server keep the set current: a new sink input is looked
// at, one moved to another sink is followed there, one that ends (its record stream
// fails with "Entity killed") leaves the mix. None of this is an error of the capture.
// The connection to the server failing is, and reaches the delegate exactly once.
//
// Start and stop run on the service's queue; libpulse's callbacks run on its threaded
// main loop, which posts the mixed buffers to the output's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "listen/capture/capture_service.h"

namespace orv {
class SerialQueue;
}

namespace orv::listen::pulseaudio {

struct RecordSettings {
    std::vector<std::int32_t> processIds;  // the target applications' processes
    bool excludeSelf = true;               // leave out streams of this process and its children
    std::uint32_t rate = 48000;            // of the record streams and the mix
};

class PulseAudioCaptureStream : public CaptureStream {
  public:
    PulseAudioCaptureStream(std::shared_ptr<SerialQueue> serviceQueue, RecordSettings settings,
                            std::shared_ptr<StreamDelegate> delegate);
    // A stream that is still capturing is torn down on the service queue.
    ~PulseAudioCaptureStream() override;

    std::optional<PlatformError> addStreamOutput(
        std::shared_ptr<StreamOutput> output, StreamOutputType type,
        std::shared_ptr<SerialQueue> sampleHandlerQueue) override;
    void startCapture(CompletionHandler completion) override;
    void stopCapture(CompletionHandler completion) override;

    class Session;

  private:
    std::shared_ptr<SerialQueue> serviceQueue_;
    std::shared_ptr<Session> session_;
};

}  // namespace orv::listen::pulseaudio
