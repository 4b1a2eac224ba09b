#include "listen/audio/soxr/soxr_converter.h"

#include <cmath>
#include <vector>

#include <soxr.h>

#include "listen/audio/soxr/soxr_setup.h"

namespace orv::listen {

namespace {

constexpr double MINIMUM_RATIO = 1.0 / 64;
constexpr double MAXIMUM_RATIO = 64;

}  // namespace

struct SoxrConverter::State {
    soxr_t soxr = nullptr;
    // Input the library did not take in an earlier call because the output was full;
    // it goes in first next time, so the signal stays continuous.
    std::vector<float> backlog;
    // Scratch for backlog followed by new input.
    std::vector<float> joined;

    ~State() {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
    }
};

soxr_t createSoxr(double sourceRate, double targetRate, const SoxrSettings& settings,
                  soxr_datatype_t output, soxr_error_t* error) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, output);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(settings.recipe, 0);
    quality.phase_response = settings.phaseResponse;
    quality.passband_end = settings.passbandEnd;
    quality.stopband_begin = settings.stopbandBegin;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    if (settings.log2LargeDftSize != 0) {
        runtime.log2_large_dft_size = settings.log2LargeDftSize;
    }
    *error = nullptr;
    soxr_t soxr = soxr_create(sourceRate, targetRate, 1, error, &io, &quality, &runtime);
    if (*error != nullptr && soxr != nullptr) {
        soxr_delete(soxr);
        return nullptr;
    }
    return *error != nullptr ? nullptr : soxr;
}

SoxrSettings programSoxrSettings() {
    SoxrSettings settings;
    settings.recipe = SOXR_HQ;
    settings.phaseResponse = 0;
    settings.passbandEnd = 0.875;
    settings.stopbandBegin = 1.125;
    settings.log2LargeDftSize = 8;
    return settings;
}

std::unique_ptr<SoxrConverter> SoxrConverter::make(double sourceRate, double targetRate,
                                                   const SoxrSettings& settings) {
    // The library can spin for ever designing a filter for a non-finite or absurd
    // ratio, and a huge upsampling ratio needs unbounded output room.
    const double ratio = sourceRate / targetRate;
    if (!std::isfinite(ratio) || !(ratio >= MINIMUM_RATIO && ratio <= MAXIMUM_RATIO)) {
        return nullptr;
    }
    soxr_error_t error = nullptr;
    soxr_t soxr = createSoxr(sourceRate, targetRate, settings, SOXR_INT16_I, &error);
    if (soxr == nullptr) {
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->soxr = soxr;
    return std::unique_ptr<SoxrConverter>(new SoxrConverter(std::move(state)));
}

SoxrConverter::SoxrConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}

SoxrConverter::~SoxrConverter() = default;

ConversionResult SoxrConverter::process(std::span<const float> input, std::size_t capacity) {
    std::span<const float> feed = input;
    if (!state_->backlog.empty()) {
        state_->joined.assign(state_->backlog.begin(), state_->backlog.end());
        state_->joined.insert(state_->joined.end(), input.begin(), input.end());
        feed = state_->joined;
    }
    ConversionResult result;
    result.samples.resize(capacity);
    std::size_t taken = 0;
    std::size_t produced = 0;
    soxr_error_t error = soxr_process(state_->soxr, feed.data(), feed.size(), &taken,
                                      result.samples.data(), capacity, &produced);
    if (error != nullptr) {
        result.samples.clear();
        result.failed = true;
        result.errorDescription = error;
        return result;
    }
    result.samples.resize(produced);
    state_->backlog.assign(feed.begin() + static_cast<std::ptrdiff_t>(taken), feed.end());
    return result;
}

double SoxrConverter::delay() const {
    return soxr_delay(state_->soxr);
}

const char* defaultConverterName() {
    return "libsoxr";
}

ConverterFactory defaultConverterFactory() {
    return [](double sourceRate, double targetRate) -> std::unique_ptr<StreamingConverter> {
        return SoxrConverter::make(sourceRate, targetRate, programSoxrSettings());
    };
}

}  // namespace orv::listen
