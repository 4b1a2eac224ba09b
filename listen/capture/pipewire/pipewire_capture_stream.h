// A capture stream on PipeWire: one capture node of our own (a pw_filter with pairs of
// 32-bit float input ports, FL and FR; one pair at first, more as the target's streams
// fill them) fed by links from the target applications' playback streams
// (playback_linker.h); each cycle sums the pairs into one stereo block. The node asks for a short
// quantum so that speech events are not late, and for the configured rate when one is given; the
// rate that actually arrives is the graph's, read from every buffer.
//
// Start and stop run on the service's queue and complete there or on the PipeWire
// loop thread. A connection to the daemon that fails (pipewire_error.h says which core
// errors are that), or a capture node that PipeWire ends with an error, reaches the
// delegate exactly once; the target's streams ending is not an error, nor is the daemon
// saying that an object of ours has gone.
//
// Teardown unlinks first: the links are destroyed and a round trip to the daemon
// (bounded) waits until it has removed them, and only then is the capture node
// destroyed and the connection closed, so that no port of ours is torn down under a
// link the daemon still feeds.
#pragma once

#include <memory>

#include "listen/capture/capture_service.h"
#include "listen/capture/pipewire/playback_linker.h"

namespace orv {
class SerialQueue;
}

namespace orv::listen::pipewire {

struct CaptureNodeSettings {
    LinkTargets targets;
    std::int64_t preferredRate = 0;  // node.rate when positive
};

class PipeWireCaptureStream : public CaptureStream {
  public:
    PipeWireCaptureStream(std::shared_ptr<SerialQueue> serviceQueue, CaptureNodeSettings settings,
                          std::shared_ptr<StreamDelegate> delegate);
    // A stream that is still capturing is torn down on the service queue.
    ~PipeWireCaptureStream() override;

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

}  // namespace orv::listen::pipewire
