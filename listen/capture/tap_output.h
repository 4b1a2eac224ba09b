// TapOutput receives the audio of one capture stream and writes it to the host: PCM
// frames and speech events. It is the stream's output receiver and its delegate.
//
// Per audio buffer, on the session's serial audio queue: mono samples (monoFloat), 16-bit
// samples at SAMPLE_RATE (Resampler), gate windows (SpeechGate), frames (PcmFramer); the
// buffer's events and then its full frames are written after stateLock is released.
//
// End of a session, in this order: seal(); run an empty task synchronously on the audio
// queue; flush(). flush() then writes the last short frame and a pending "speechEnd"
// after everything of the last processed buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "listen/audio/pcm_framer.h"
#include "listen/audio/resampler.h"
#include "listen/audio/speech_gate.h"
#include "listen/capture/capture_service.h"

namespace orv::listen {

class TapOutput : public StreamOutput, public StreamDelegate {
  public:
    // `rmsThreshold`: the speech gate's loudness threshold.
    explicit TapOutput(float rmsThreshold = DEFAULT_RMS_THRESHOLD, Resampler resampler = {})
        : resampler_(std::move(resampler)), gate_(rmsThreshold) {}

    // Told that this stream cannot go on, with a protocol error code: "UNSUPPORTED_SOURCE_RATE"
    // from the buffer callback (once per refused buffer), or the code of the service's
    // stop error. Set by the capture session before the stream starts, read only
    // afterwards; must return at once and accept repeated calls. Not guarded by stateLock.
    std::function<void(const std::string& code)> onStreamDied;

    // One sample buffer of the stream. Buffers other than audio, buffers whose data is not
    // ready, unusable buffers and buffers after seal() are ignored.
    void didOutputSampleBuffer(const AudioSampleBuffer& buffer, StreamOutputType type) override;

    // The rest of the speech-gate window being filled: speech events come from whole
    // windows and a PCM frame is five of them, so nothing is written before it completes.
    // The converter's lag varies from buffer to buffer (a few ms), so the answer adds how
    // much longer than now it has lagged: that much more audio surely completes the
    // window. nullopt before the first buffer and after seal().
    std::optional<std::chrono::microseconds> audioUntilNextWrite() override;

    // The stream stopped by itself: logs "stream stopped with error: <code> — <description>"
    // and hands the code to onStreamDied. Runs on a service thread; takes no lock.
    void didStopWithError(const PlatformError& error) override;

    // Every buffer that arrives afterwards is ignored.
    void seal();

    // Writes the bytes not yet framed as one short frame, then "speechEnd" at the end of
    // all converted audio if a segment is open. Only the first call has an effect.
    void flush();

  private:
    // After a buffer of `frames` frames at `rate` Hz gave `converted` samples.
    void trackLag(std::size_t frames, double rate, std::size_t converted);

    Resampler resampler_;
    PcmFramer framer_;
    SpeechGate gate_;
    std::int64_t totalOutSamples_ = 0;
    // What the converter holds back, from the audio in and out since the source rate
    // last changed: its lag now and the longest seen, in seconds.
    double lagRate_ = 0;
    double lagInSeconds_ = 0;
    std::int64_t lagOutSamplesAtStart_ = 0;
    double lagNow_ = 0;
    double lagLongest_ = 0;
    bool loggedFirstBuffer_ = false;
    bool finished_ = false;
    bool flushed_ = false;
    std::mutex stateLock_;
};

}  // namespace orv::listen
