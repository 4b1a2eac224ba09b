#include "listen/capture/screencapturekit/sck_stream.h"

#include <mutex>
#include <utility>

#include "common/serial_queue.h"
#include "listen/capture/screencapturekit/platform_error.h"
#include "listen/capture/screencapturekit/sample_buffer_record.h"

using orv::SerialQueue;
using orv::listen::AudioSampleBuffer;
using orv::listen::StreamDelegate;
using orv::listen::StreamOutput;
using orv::listen::StreamOutputType;

// Receives the stream's callbacks on the framework's queues and hands them on in the
// interface's terms: each sample buffer, as a record, to the output on the queue it was
// registered with; a stop to the delegate, on the framework's thread.
@interface OrvStreamReceiver : NSObject <SCStreamOutput, SCStreamDelegate>
- (instancetype)initWithDelegate:(std::shared_ptr<StreamDelegate>)delegate;
- (void)setOutput:(std::shared_ptr<StreamOutput>)output queue:(std::shared_ptr<SerialQueue>)queue;
@end

@implementation OrvStreamReceiver {
    std::shared_ptr<StreamDelegate> _delegate;
    std::mutex _lock;  // guards _output and _queue
    std::shared_ptr<StreamOutput> _output;
    std::shared_ptr<SerialQueue> _queue;
}

- (instancetype)initWithDelegate:(std::shared_ptr<StreamDelegate>)delegate {
    self = [super init];
    if (self) {
        _delegate = std::move(delegate);
    }
    return self;
}

- (void)setOutput:(std::shared_ptr<StreamOutput>)output queue:(std::shared_ptr<SerialQueue>)queue {
    std::lock_guard<std::mutex> guard(_lock);
    _output = std::move(output);
    _queue = std::move(queue);
}

// Called on the framework's serial sample queue, one buffer at a time in capture order;
// the serial queue it is handed to keeps that order.
- (void)stream:(SCStream*)stream
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
                   ofType:(SCStreamOutputType)type {
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard<std::mutex> guard(_lock);
        output = _output;
        queue = _queue;
    }
    if (!output || !queue) {
        return;
    }
    auto record = std::make_shared<const AudioSampleBuffer>(
        orv::listen::screencapturekit::sampleBufferRecord(sampleBuffer));
    const auto outputType = static_cast<StreamOutputType>(type);
    queue->async(
        [output, record, outputType] { output->didOutputSampleBuffer(*record, outputType); });
}

- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error {
    if (_delegate) {
        _delegate->didStopWithError(orv::listen::screencapturekit::platformError(error));
    }
}

@end

namespace orv::listen::screencapturekit {
namespace {

std::optional<PlatformError> outcome(NSError* error) {
    if (error == nil) {
        return std::nullopt;
    }
    return platformError(error);
}

class ScreenCaptureKitStream : public CaptureStream {
  public:
    ScreenCaptureKitStream(SCContentFilter* filter, SCStreamConfiguration* configuration,
                           std::shared_ptr<StreamDelegate> delegate)
        : receiver_([[OrvStreamReceiver alloc] initWithDelegate:std::move(delegate)]),
          // The stream is documented to take its delegate; the receiver is also held
          // here, for as long as the stream is, in case the stream holds it weakly.
          stream_([[SCStream alloc] initWithFilter:filter
                                     configuration:configuration
                                          delegate:receiver_]),
          sampleQueue_(dispatch_queue_create("orv.listen.screencapturekit.samples",
                                             DISPATCH_QUEUE_SERIAL)) {}

    std::optional<PlatformError> addStreamOutput(
        std::shared_ptr<StreamOutput> output, StreamOutputType type,
        std::shared_ptr<SerialQueue> sampleHandlerQueue) override {
        [receiver_ setOutput:std::move(output) queue:std::move(sampleHandlerQueue)];
        NSError* error = nil;
        if ([stream_ addStreamOutput:receiver_
                                type:static_cast<SCStreamOutputType>(type)
                  sampleHandlerQueue:sampleQueue_
                               error:&error]) {
            return std::nullopt;
        }
        return platformError(error);
    }

    void startCapture(CompletionHandler completion) override {
        [stream_ startCaptureWithCompletionHandler:^(NSError* error) {
          completion(outcome(error));
        }];
    }

    void stopCapture(CompletionHandler completion) override {
        [stream_ stopCaptureWithCompletionHandler:^(NSError* error) {
          completion(outcome(error));
        }];
    }

  private:
    OrvStreamReceiver* receiver_;
    SCStream* stream_;
    dispatch_queue_t sampleQueue_;
};

}  // namespace

std::shared_ptr<CaptureStream> makeScreenCaptureKitStream(
    SCContentFilter* filter, SCStreamConfiguration* configuration,
    std::shared_ptr<StreamDelegate> delegate) {
    return std::make_shared<ScreenCaptureKitStream>(filter, configuration, std::move(delegate));
}

}  // namespace orv::listen::screencapturekit
