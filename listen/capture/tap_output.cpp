#include "listen/capture/tap_output.h"

#include <string>
#include <vector>

#include "listen/audio/rate_text.h"
#include "listen/capture/mono_float.h"
#include "listen/capture/stream_error_code.h"
#include "listen/io/config.h"
#include "listen/io/output.h"

namespace orv::listen {

void TapOutput::didOutputSampleBuffer(const AudioSampleBuffer& buffer, StreamOutputType type) {
    if (type != StreamOutputType::audio || !buffer.dataReady) {
        return;
    }
    // Extraction touches only the buffer, so it runs before the lock is taken.
    std::optional<MonoSamples> mono = monoFloat(buffer);
    if (!mono) {
        return;
    }

    std::vector<GateEvent> events;
    std::vector<std::vector<std::uint8_t>> frames;
    {
        std::unique_lock hold(stateLock_);
        if (finished_) {
            return;
        }
        if (!loggedFirstBuffer_) {
            loggedFirstBuffer_ = true;
            log("first audio buffer: " + std::to_string(mono->samples.size()) + " frames @ " +
                std::to_string(truncatedRate(mono->rate)) + " Hz");
        }
        ConvertResult converted = resampler_.convert(mono->samples, mono->rate);
        if (converted.kind == ConvertResult::Kind::unsupportedRate) {
            hold.unlock();
            log("source rate " + std::to_string(truncatedRate(mono->rate)) + " Hz is below " +
                std::to_string(SAMPLE_RATE) + " Hz and no converter is available; refusing");
            if (onStreamDied) {
                onStreamDied("UNSUPPORTED_SOURCE_RATE");
            }
            return;
        }
        if (converted.samples.empty()) {
            return;
        }
        totalOutSamples_ += static_cast<std::int64_t>(converted.samples.size());
        gate_.feed(converted.samples, events);
        framer_.append(converted.samples, frames);
    }
    // Out of the state lock: emit and emitPcm take ioLock, one record per hold.
    for (const GateEvent& event : events) {
        emit(event.toJson());
    }
    for (const std::vector<std::uint8_t>& frame : frames) {
        emitPcm(frame);
    }
}

void TapOutput::didStopWithError(const PlatformError& error) {
    const std::string code = streamErrorCode(error);
    log("stream stopped with error: " + code + " — " + error.localizedDescription);
    if (onStreamDied) {
        onStreamDied(code);
    }
}

void TapOutput::seal() {
    std::lock_guard hold(stateLock_);
    finished_ = true;
}

void TapOutput::flush() {
    std::vector<std::uint8_t> rest;
    std::optional<GateEvent> end;
    {
        std::lock_guard hold(stateLock_);
        if (flushed_) {
            return;
        }
        flushed_ = true;
        finished_ = true;
        rest = framer_.takeRest();
        end = gate_.close(totalOutSamples_ * 1000 / SAMPLE_RATE);
    }
    if (!rest.empty()) {
        emitPcm(rest);
    }
    if (end) {
        emit(end->toJson());
    }
}

}  // namespace orv::listen
