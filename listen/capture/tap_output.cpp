#include "listen/capture/tap_output.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "listen/audio/rate_text.h"
#include "listen/capture/mono_float.h"
#include "listen/capture/stream_error_code.h"
#include "listen/io/config.h"
#include "listen/io/output.h"

namespace orv::listen {
namespace {

// Longer than any converter of ours holds audio back (the program's setting: 6.7 ms at
// worst).
constexpr double MAX_CONVERTER_LAG = 0.05;

}  // namespace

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
        totalOutSamples_ += static_cast<std::int64_t>(converted.samples.size());
        trackLag(mono->samples.size(), mono->rate, converted.samples.size());
        if (converted.samples.empty()) {
            return;
        }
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

std::optional<std::chrono::microseconds> TapOutput::audioUntilNextWrite() {
    std::lock_guard hold(stateLock_);
    if (finished_ || !loggedFirstBuffer_) {
        return std::nullopt;
    }
    const auto missing = RMS_WINDOW_SAMPLES - static_cast<std::int64_t>(gate_.windowFill());
    const double seconds = static_cast<double>(missing) / SAMPLE_RATE + (lagLongest_ - lagNow_);
    return std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(seconds * 1e6)));
}

void TapOutput::trackLag(std::size_t frames, double rate, std::size_t converted) {
    if (rate != lagRate_) {
        lagRate_ = rate;
        lagInSeconds_ = 0;
        lagOutSamplesAtStart_ = totalOutSamples_ - static_cast<std::int64_t>(converted);
        lagLongest_ = 0;
    }
    lagInSeconds_ += static_cast<double>(frames) / rate;
    const double out = static_cast<double>(totalOutSamples_ - lagOutSamplesAtStart_) / SAMPLE_RATE;
    lagNow_ = lagInSeconds_ - out;
    // Only a converter's lag counts: a path whose output is not at SAMPLE_RATE (decimation
    // by a factor that does not reach it) drifts without bound.
    if (lagNow_ < 0 || lagNow_ > MAX_CONVERTER_LAG) {
        lagNow_ = lagLongest_ = 0;
        return;
    }
    lagLongest_ = std::max(lagLongest_, lagNow_);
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
