// Benchmark of orv-listen's audio path: one hour of 48 kHz stereo planar float audio
// (speech-like bursts and silence) in 1024-frame buffers through sample extraction,
// resampler, speech gate and framing into a discarding writer, side by side with bare
// libsoxr at the program's setting and with two other resamplers; then the quality of
// each converter. See bench/README.md.
//
//   audio_pipeline [--minutes N] [--rounds N] [--peer-minutes N] [--setting-minutes N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <samplerate.h>

#include "bench/audio_pipeline_converters.h"
#include "bench/audio_pipeline_signal.h"
#include "listen/audio/resampler.h"
#include "listen/capture/tap_output.h"
#include "listen/io/output.h"

namespace orv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kOutputRate = 16000;
// The input pattern: about a minute, repeated to make up the measured duration. The
// converters see one continuous stream.
constexpr std::size_t kPatternBuffers = 2813;

struct Options {
    double minutes = 60;
    int rounds = 3;
    // The peers are much slower; they are timed on the first minutes of the same input.
    double peerMinutes = 5;
    double settingMinutes = 10;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) {
            options.minutes = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            options.rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--peer-minutes") == 0) {
            options.peerMinutes = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--setting-minutes") == 0) {
            options.settingMinutes = std::atof(argv[i + 1]);
        }
    }
    return options;
}

std::size_t buffersFor(double minutes) {
    return static_cast<std::size_t>(minutes * 60 * kInputRate / kBufferFrames);
}

// Takes every record and keeps only counts, so that the pipeline is measured without
// the cost of a pipe.
class DiscardingSink final : public listen::OutputSink {
  public:
    void write(std::string_view head, std::span<const std::uint8_t> payload) override {
        if (payload.empty()) {
            ++events;
        } else {
            ++frames;
            pcmBytes += payload.size();
        }
        bytes += head.size() + payload.size();
    }
    std::size_t events = 0;
    std::size_t frames = 0;
    std::size_t pcmBytes = 0;
    std::size_t bytes = 0;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct PipelineRun {
    double seconds = 0;
    DiscardingSink sink;
};

// The program's path, buffer by buffer, as the capture service would deliver them.
double runPipeline(const PlanarAudio& audio, std::size_t buffers, DiscardingSink& sink) {
    std::vector<listen::AudioSampleBuffer> records(kPatternBuffers);
    for (std::size_t b = 0; b < kPatternBuffers; ++b) {
        listen::AudioSampleBuffer& record = records[b];
        record.sampleRate = kInputRate;
        record.channelsPerFrame = 2;
        record.frameCount = kBufferFrames;
        const std::uint32_t bytes = kBufferFrames * 4;
        record.buffers = {{1, bytes, audio.left.data() + b * kBufferFrames},
                          {1, bytes, audio.right.data() + b * kBufferFrames}};
    }
    listen::setOutputSink(&sink);
    listen::TapOutput output;
    const auto start = Clock::now();
    for (std::size_t b = 0; b < buffers; ++b) {
        output.didOutputSampleBuffer(records[b % kPatternBuffers], listen::StreamOutputType::audio);
    }
    output.seal();
    output.flush();
    const double seconds = secondsSince(start);
    listen::setOutputSink(nullptr);
    return seconds;
}

double runBareSoxr(const PlanarAudio& audio, std::size_t buffers,
                   const listen::SoxrSettings& settings, std::size_t* produced = nullptr) {
    BareSoxr soxr(settings);
    std::size_t total = 0;
    const auto start = Clock::now();
    for (std::size_t b = 0; b < buffers; ++b) {
        total +=
            soxr.convert(audio.mono.data() + (b % kPatternBuffers) * kBufferFrames, kBufferFrames);
    }
    const double seconds = secondsSince(start);
    if (produced != nullptr) {
        *produced = total;
    }
    return seconds;
}

double runPeer(const ConverterChoice& choice, const PlanarAudio& audio, std::size_t buffers) {
    auto converter = choice.make();
    std::vector<float> out(kBufferFrames);
    std::size_t total = 0;
    const auto start = Clock::now();
    for (std::size_t b = 0; b < buffers; ++b) {
        total += converter->convert(audio.mono.data() + (b % kPatternBuffers) * kBufferFrames,
                                    kBufferFrames, out.data(), out.size());
    }
    const double seconds = secondsSince(start);
    if (total == 0) {
        std::fprintf(stderr, "%s produced nothing\n", choice.name.c_str());
    }
    return seconds;
}

struct Quality {
    double delayMean = 0;  // output samples
    double delayMax = 0;
    double rejection9k = 0;  // dB below the 1 kHz tone
    double level1k = 0;      // dB relative to the input tone
    double level7k = 0;
};

// The whole output of feeding `input` in buffers of kBufferFrames, and after each call
// how far the output lags the input, in output samples.
std::vector<float> convertAll(BenchConverter& converter, const std::vector<float>& input,
                              std::vector<double>* lag = nullptr) {
    std::vector<float> out;
    std::vector<float> chunk(kBufferFrames);
    std::size_t fed = 0;
    for (std::size_t at = 0; at + kBufferFrames <= input.size(); at += kBufferFrames) {
        std::size_t made =
            converter.convert(input.data() + at, kBufferFrames, chunk.data(), chunk.size());
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(made));
        fed += kBufferFrames;
        if (lag != nullptr) {
            lag->push_back(static_cast<double>(fed) * kOutputRate / kInputRate -
                           static_cast<double>(out.size()));
        }
    }
    return out;
}

// Root mean square of the steady part of a converted tone (from 0.5 s to 0.25 s
// before the end).
double steadyRms(const std::vector<float>& out) {
    const auto first = static_cast<std::size_t>(0.5 * kOutputRate);
    const std::size_t last = out.size() - static_cast<std::size_t>(0.25 * kOutputRate);
    double sum = 0;
    for (std::size_t k = first; k < last; ++k) {
        sum += static_cast<double>(out[k]) * out[k];
    }
    return std::sqrt(sum / static_cast<double>(last - first));
}

Quality measureQuality(const ConverterChoice& choice) {
    Quality quality;
    // Delay: the output position of an impulse against its input position, plus how
    // much converted output the converter still holds after each call (mean and worst).
    {
        const std::size_t impulseAt = 24000;  // 0.5 s, a multiple of 3
        std::vector<float> input(static_cast<std::size_t>(1.5 * kInputRate), 0.0f);
        input[impulseAt] = 1.0f;
        auto converter = choice.make();
        std::vector<double> lag;
        std::vector<float> out = convertAll(*converter, input, &lag);
        std::size_t peak = 0;
        for (std::size_t k = 0; k < out.size(); ++k) {
            if (std::abs(out[k]) > std::abs(out[peak])) {
                peak = k;
            }
        }
        const double offset =
            static_cast<double>(peak) - static_cast<double>(impulseAt) * kOutputRate / kInputRate;
        // After 0.3 s, when start-up is over.
        const std::size_t skip = static_cast<std::size_t>(0.3 * kInputRate / kBufferFrames);
        double sum = 0;
        double worst = 0;
        for (std::size_t i = skip; i < lag.size(); ++i) {
            sum += lag[i];
            worst = std::max(worst, lag[i]);
        }
        quality.delayMean = offset + sum / static_cast<double>(lag.size() - skip);
        quality.delayMax = offset + worst;
    }
    const double amplitude = 0.5;
    const double inputRms = amplitude / std::sqrt(2.0);
    auto rmsOf = [&](double frequency) {
        auto converter = choice.make();
        return steadyRms(convertAll(*converter, tone(frequency, amplitude, 3, kInputRate)));
    };
    const double at1k = rmsOf(1000);
    const double at7k = rmsOf(7000);
    const double at9k = rmsOf(9000);
    quality.level1k = 20 * std::log10(at1k / inputRms);
    quality.level7k = 20 * std::log10(at7k / inputRms);
    quality.rejection9k = at9k > 0 ? 20 * std::log10(at1k / at9k) : INFINITY;
    return quality;
}

// The program's own 16-bit output for a 9 kHz tone: the largest sample once the tone's
// onset has passed (from 0.5 s on), in LSB.
int programPeakFor9k() {
    listen::Resampler resampler;
    std::vector<float> input = tone(9000, 0.5, 3, kInputRate);
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at + kBufferFrames <= input.size(); at += kBufferFrames) {
        auto result = resampler.convert(std::span(input).subspan(at, kBufferFrames), kInputRate);
        out.insert(out.end(), result.samples.begin(), result.samples.end());
    }
    int peak = 0;
    for (std::size_t k = static_cast<std::size_t>(0.5 * kOutputRate); k < out.size(); ++k) {
        peak = std::max(peak, std::abs(static_cast<int>(out[k])));
    }
    return peak;
}

void printQualityRow(const char* name, const Quality& q, double nsPerSample) {
    std::printf(
        "| %-44s | %6.1f (%5.2f ms) | %6.1f (%5.2f ms) | %7.1f | %+8.4f | %+8.4f | %6.2f |\n", name,
        q.delayMean, q.delayMean / 16, q.delayMax, q.delayMax / 16, q.rejection9k, q.level1k,
        q.level7k, nsPerSample);
}

void printQualityHeader(const char* speedColumn) {
    std::printf(
        "| %-44s | delay mean, samples | delay max, samples | 9 kHz rejection, dB | 1 kHz, dB | "
        "7 kHz, dB | %s |\n",
        "converter", speedColumn);
    std::printf("|---|---|---|---|---|---|---|\n");
}

}  // namespace
}  // namespace orv::bench

int main(int argc, char** argv) {
    using namespace orv::bench;
    using orv::listen::SoxrSettings;
    const Options options = parseOptions(argc, argv);
    const std::size_t buffers = buffersFor(options.minutes);
    const double audioSeconds = static_cast<double>(buffers * kBufferFrames) / kInputRate;
    std::fprintf(stderr, "preparing %.1f minutes of input...\n", audioSeconds / 60);
    const PlanarAudio audio = speechLikeAudio(kPatternBuffers);
    const SoxrSettings program = orv::listen::programSoxrSettings();

    // Pipeline and bare converter in alternating rounds, best of each.
    double pipelineBest = INFINITY;
    double bareBest = INFINITY;
    DiscardingSink sink;
    std::size_t bareProduced = 0;
    for (int round = 0; round < options.rounds; ++round) {
        DiscardingSink roundSink;
        pipelineBest = std::min(pipelineBest, runPipeline(audio, buffers, roundSink));
        sink = roundSink;
        bareBest = std::min(bareBest, runBareSoxr(audio, buffers, program, &bareProduced));
    }
    std::vector<ConverterChoice> peers = {
        libsamplerate("libsamplerate best sinc", SRC_SINC_BEST_QUALITY),
        libsamplerate("libsamplerate medium sinc", SRC_SINC_MEDIUM_QUALITY),
        speex("speexdsp quality 10", 10),
        speex("speexdsp quality 5", 5),
    };
    // The first minutes, with the pipeline and the bare converter timed again on the same
    // stretch for the ratio.
    const std::size_t peerBuffers = std::min(buffers, buffersFor(options.peerMinutes));
    const double peerAudioSeconds = static_cast<double>(peerBuffers * kBufferFrames) / kInputRate;
    double bareOnPeerStretch = INFINITY;
    for (int round = 0; round < options.rounds; ++round) {
        bareOnPeerStretch = std::min(bareOnPeerStretch, runBareSoxr(audio, peerBuffers, program));
    }
    std::vector<double> peerSeconds;
    for (const ConverterChoice& peer : peers) {
        std::fprintf(stderr, "timing %s...\n", peer.name.c_str());
        peerSeconds.push_back(runPeer(peer, audio, peerBuffers));
    }

    std::printf(
        "Input: %.1f min of 48 kHz stereo planar float in buffers of %zu frames "
        "(peers: the first %.1f min); best of %d rounds for the program and bare "
        "libsoxr, one run for each peer.\n\n",
        audioSeconds / 60, kBufferFrames, peerAudioSeconds / 60, options.rounds);
    std::printf(
        "| path | audio, min | seconds | x real time | ns per input frame | vs bare "
        "libsoxr |\n");
    std::printf("|---|---|---|---|---|---|\n");
    auto speedRow = [&](const char* name, double audio, double seconds, double bare) {
        std::printf("| %s | %.1f | %.3f | %.0f | %.2f | %.2f |\n", name, audio / 60, seconds,
                    audio / seconds, seconds * 1e9 / (audio * kInputRate), seconds / bare);
    };
    speedRow("pipeline: monoFloat, Resampler, gate, framing, discarding writer", audioSeconds,
             pipelineBest, bareBest);
    speedRow("bare libsoxr at the program's setting (mono in, s16 out)", audioSeconds, bareBest,
             bareBest);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        speedRow((peers[i].name + " (mono in, float out)").c_str(), peerAudioSeconds,
                 peerSeconds[i], bareOnPeerStretch);
    }
    std::printf(
        "\nPipeline output: %zu frames, %zu PCM bytes (%.0f samples; bare libsoxr gave "
        "%zu), %zu speech events.\n\n",
        sink.frames, sink.pcmBytes, sink.pcmBytes / 2.0, bareProduced, sink.events);

    // Quality of every converter, float output (the filter itself; the program's 16-bit
    // output adds its quantisation).
    std::fprintf(stderr, "measuring quality...\n");
    std::printf(
        "Quality, float output. Delay: how far the output lags the input, in 16 kHz "
        "output samples (impulse position plus what the converter holds after each "
        "1024-frame call).\n\n");
    printQualityHeader("ns per input frame");
    auto setting = [](unsigned long recipe, double phase, double passband, double stopband,
                      unsigned largeDft) {
        SoxrSettings s;
        s.recipe = recipe;
        s.phaseResponse = phase;
        s.passbandEnd = passband;
        s.stopbandBegin = stopband;
        s.log2LargeDftSize = largeDft;
        return s;
    };
    struct Named {
        const char* name;
        SoxrSettings settings;
    };
    const Named soxrSettings[] = {
        {"libsoxr HQ defaults (linear, 0.913, 1.0)", setting(4, 50, 0.913, 1.0, 0)},
        {"libsoxr VHQ defaults", setting(6, 50, 0.913, 1.0, 0)},
        {"libsoxr HQ minimum phase", setting(4, 0, 0.913, 1.0, 0)},
        {"libsoxr HQ intermediate phase (25)", setting(4, 25, 0.913, 1.0, 0)},
        {"libsoxr HQ 0.875 / 1.125", setting(4, 50, 0.875, 1.125, 0)},
        {"libsoxr HQ 0.913 / 1.0, DFT 2^8", setting(4, 50, 0.913, 1.0, 8)},
        {"libsoxr HQ 0.875 / 1.125, DFT 2^8, linear phase", setting(4, 50, 0.875, 1.125, 8)},
        {"libsoxr HQ 0.875 / 1.125, DFT 2^8, minimum phase (program)", program},
        {"libsoxr VHQ 0.875 / 1.125, DFT 2^8", setting(6, 50, 0.875, 1.125, 8)},
    };
    const std::size_t settingBuffers = buffersFor(options.settingMinutes);
    const double settingFrames = static_cast<double>(settingBuffers * kBufferFrames);
    for (const Named& named : soxrSettings) {
        const double seconds = runBareSoxr(audio, settingBuffers, named.settings);
        printQualityRow(named.name, measureQuality(soxrFloat(named.name, named.settings)),
                        seconds * 1e9 / settingFrames);
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        printQualityRow(peers[i].name.c_str(), measureQuality(peers[i]),
                        peerSeconds[i] * 1e9 / (peerAudioSeconds * kInputRate));
    }
    std::printf(
        "\nlibsoxr rows: speed of the 16-bit output over %.0f min; peers: over the "
        "main run.\nProgram's own 16-bit output for a 9 kHz tone of amplitude 0.5: "
        "largest sample %d LSB.\n",
        settingFrames / kInputRate / 60, programPeakFor9k());
    return 0;
}
