// The screen-capture service as orv-listen sees it: the consent query, the snapshot of
// shareable content, content filters, stream configuration, the stream with its output
// and delegate callbacks, and the audio sample buffers it delivers.
//
// The portable capture session talks only to these types. A back end (PipeWire on
// Linux, a test double in the tests) implements CaptureService and CaptureStream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv {
class SerialQueue;
}

namespace orv::listen {

// The error domain of the service's own stop and start errors; codes in this domain
// have the meanings of the capture protocol's error table (-3801 user declined, ...).
inline constexpr const char* CAPTURE_ERROR_DOMAIN = "SCStreamErrorDomain";

// An error of the platform, read only through these fields.
struct PlatformError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    // The platform's full textual rendering of the error (domain, code, description and
    // any further information); the back end composes it.
    std::string fullDescription;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct ShareableApplication {
    std::string bundleIdentifier;
    std::int32_t processID = 0;
};

struct ShareableWindow {
    // The back end's identifier for the window (an X window id on Linux); 0 if unknown.
    std::uint64_t windowID = 0;
    std::optional<ShareableApplication> owningApplication;
    std::optional<std::string> title;
    Rect frame;
    bool isOnScreen = false;
};

struct ShareableDisplay {
    std::uint32_t displayID = 0;
    Rect frame;
};

// One snapshot of shareable content; every list is in the order the service gave it.
struct ShareableContent {
    std::vector<ShareableApplication> applications;
    std::vector<ShareableWindow> windows;
    std::vector<ShareableDisplay> displays;
};

// What a stream captures: one window on its own, or a display restricted to the
// included applications minus the excepted windows.
struct ContentFilter {
    enum class Kind { window, display };
    Kind kind = Kind::display;
    ShareableWindow window;
    ShareableDisplay display;
    std::vector<ShareableApplication> includedApplications;
    std::vector<ShareableWindow> exceptedWindows;
};

struct StreamConfiguration {
    bool capturesAudio = false;
    bool excludesCurrentProcessAudio = false;
    std::int64_t sampleRate = 48000;
    std::int64_t channelCount = 2;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Minimum frame interval as a rational time, value / timescale seconds.
    std::int64_t minimumFrameIntervalValue = 0;
    std::int32_t minimumFrameIntervalTimescale = 1;
    std::int64_t queueDepth = 8;
};

// Four-character code of linear PCM and the float flag of a stream description.
inline constexpr std::uint32_t AUDIO_FORMAT_LINEAR_PCM = 0x6C70636D;  // 'lpcm'
inline constexpr std::uint32_t AUDIO_FORMAT_FLAG_IS_FLOAT = 1;

// One buffer of an audio buffer list.
struct AudioBufferData {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    const float* data = nullptr;  // may be absent
};

// What the sample extraction reads of one captured audio sample buffer, as a plain
// record. `storage` keeps the memory behind every `data` pointer alive for as long as
// the record is held (the retained block buffer).
struct AudioSampleBuffer {
    bool dataReady = true;
    bool hasFormatDescription = true;
    bool hasStreamDescription = true;
    double sampleRate = 0;
    std::uint32_t formatID = AUDIO_FORMAT_LINEAR_PCM;
    std::uint32_t formatFlags = AUDIO_FORMAT_FLAG_IS_FLOAT;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 32;
    std::int64_t frameCount = 0;
    // Status of fetching the buffer list (0 is success) and whether a block buffer came
    // back with it.
    std::int32_t bufferListStatus = 0;
    bool hasBlockBuffer = true;
    std::vector<AudioBufferData> buffers;
    std::shared_ptr<const void> storage;
};

enum class StreamOutputType { screen = 0, audio = 1 };

// Receives the stream's sample buffers, one at a time in capture order, on the queue it
// was registered with.
class StreamOutput {
  public:
    virtual ~StreamOutput() = default;
    virtual void didOutputSampleBuffer(const AudioSampleBuffer& buffer, StreamOutputType type) = 0;

    // How much more audio, counted from the end of the last buffer handled, the receiver
    // needs before it writes anything again. A back end may hold audio back until that
    // much has been captured and deliver it in one piece, so that it is not woken for
    // audio that changes nothing yet; nullopt: deliver as soon as possible. Called on the
    // output's queue.
    virtual std::optional<std::chrono::microseconds> audioUntilNextWrite() { return std::nullopt; }
};

// Told when the stream stops by itself. Called on a thread of the service.
class StreamDelegate {
  public:
    virtual ~StreamDelegate() = default;
    virtual void didStopWithError(const PlatformError& error) = 0;
};

using CompletionHandler = std::function<void(std::optional<PlatformError>)>;

class CaptureStream {
  public:
    virtual ~CaptureStream() = default;

    // Registers `output` for buffers of `type`, delivered on `sampleHandlerQueue`.
    // Gives the error when registering fails.
    virtual std::optional<PlatformError> addStreamOutput(
        std::shared_ptr<StreamOutput> output, StreamOutputType type,
        std::shared_ptr<SerialQueue> sampleHandlerQueue) = 0;

    // Asks the service to start or stop capturing; the completion runs later, on a
    // thread of the service, with the error if there was one. It may never run.
    virtual void startCapture(CompletionHandler completion) = 0;
    virtual void stopCapture(CompletionHandler completion) = 0;
};

class CaptureService {
  public:
    virtual ~CaptureService() = default;

    // Whether the user's consent to capture is granted; never prompts.
    virtual bool preflightScreenCaptureAccess() = 0;

    using ContentHandler =
        std::function<void(std::optional<ShareableContent>, std::optional<PlatformError>)>;

    // Queries the shareable content; the completion runs later on a service thread,
    // possibly never.
    virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                     ContentHandler completion) = 0;

    // A new, not yet started stream for the filter and configuration.
    virtual std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                                      const StreamConfiguration& configuration,
                                                      std::shared_ptr<StreamDelegate> delegate) = 0;
};

}  // namespace orv::listen
