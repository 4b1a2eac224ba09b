#include "bench/audio_pipeline_converters.h"

#include <cstdio>
#include <cstdlib>

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include "bench/audio_pipeline_signal.h"
#include "listen/audio/soxr/soxr_setup.h"

namespace orv::bench {

namespace {

constexpr double kOutputRate = 16000;

// A contender that cannot be set up leaves the comparison without meaning.
[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "audio_pipeline: %s\n", what);
    std::exit(1);
}

soxr_t makeSoxr(const listen::SoxrSettings& settings, soxr_datatype_t output) {
    soxr_error_t error = nullptr;
    soxr_t soxr = listen::createSoxr(kInputRate, kOutputRate, settings, output, &error);
    if (soxr == nullptr) {
        giveUp(error != nullptr ? error : "libsoxr refused the setting");
    }
    return soxr;
}

class SoxrFloat final : public BenchConverter {
  public:
    explicit SoxrFloat(const listen::SoxrSettings& settings)
        : soxr_(makeSoxr(settings, SOXR_FLOAT32_I)) {}
    ~SoxrFloat() override { soxr_delete(soxr_); }
    std::size_t convert(const float* in, std::size_t n, float* out, std::size_t room) override {
        std::size_t taken = 0;
        std::size_t made = 0;
        soxr_process(soxr_, in, n, &taken, out, room, &made);
        return made;
    }

  private:
    soxr_t soxr_;
};

class Libsamplerate final : public BenchConverter {
  public:
    explicit Libsamplerate(int type) {
        int error = 0;
        state_ = src_new(type, 1, &error);
        if (state_ == nullptr) {
            giveUp(src_strerror(error));
        }
    }
    ~Libsamplerate() override { src_delete(state_); }
    std::size_t convert(const float* in, std::size_t n, float* out, std::size_t room) override {
        std::size_t made = 0;
        // The library takes no more input than the output room allows; go on until the
        // buffer is used up.
        while (n > 0 && made < room) {
            SRC_DATA data{};
            data.data_in = in;
            data.input_frames = static_cast<long>(n);
            data.data_out = out + made;
            data.output_frames = static_cast<long>(room - made);
            data.src_ratio = kOutputRate / kInputRate;
            if (int error = src_process(state_, &data); error != 0) {
                giveUp(src_strerror(error));
            }
            in += data.input_frames_used;
            n -= static_cast<std::size_t>(data.input_frames_used);
            made += static_cast<std::size_t>(data.output_frames_gen);
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
                break;
            }
        }
        return made;
    }

  private:
    SRC_STATE* state_;
};

class Speex final : public BenchConverter {
  public:
    explicit Speex(int quality) {
        int error = 0;
        state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(kInputRate),
                                      static_cast<spx_uint32_t>(kOutputRate), quality, &error);
        if (state_ == nullptr) {
            giveUp("speexdsp resampler cannot be made");
        }
    }
    ~Speex() override { speex_resampler_destroy(state_); }
    std::size_t convert(const float* in, std::size_t n, float* out, std::size_t room) override {
        std::size_t made = 0;
        while (n > 0 && made < room) {
            auto inLength = static_cast<spx_uint32_t>(n);
            auto outLength = static_cast<spx_uint32_t>(room - made);
            speex_resampler_process_float(state_, 0, in, &inLength, out + made, &outLength);
            in += inLength;
            n -= inLength;
            made += outLength;
            if (inLength == 0 && outLength == 0) {
                break;
            }
        }
        return made;
    }

  private:
    SpeexResamplerState* state_;
};

}  // namespace

ConverterChoice soxrFloat(std::string name, listen::SoxrSettings settings) {
    return {std::move(name), [settings] { return std::make_unique<SoxrFloat>(settings); }};
}

ConverterChoice libsamplerate(std::string name, int converterType) {
    return {std::move(name),
            [converterType] { return std::make_unique<Libsamplerate>(converterType); }};
}

ConverterChoice speex(std::string name, int quality) {
    return {std::move(name), [quality] { return std::make_unique<Speex>(quality); }};
}

BareSoxr::BareSoxr(const listen::SoxrSettings& settings)
    : soxr_(makeSoxr(settings, SOXR_INT16_I)), out_(kBufferFrames) {}

BareSoxr::~BareSoxr() {
    soxr_delete(static_cast<soxr_t>(soxr_));
}

std::size_t BareSoxr::convert(const float* in, std::size_t n) {
    const auto room =
        static_cast<std::size_t>(kOutputRate * static_cast<double>(n) / kInputRate) + 64;
    if (out_.size() < room) {
        out_.resize(room);
    }
    std::size_t taken = 0;
    std::size_t made = 0;
    soxr_process(static_cast<soxr_t>(soxr_), in, n, &taken, out_.data(), room, &made);
    return made;
}

}  // namespace orv::bench
