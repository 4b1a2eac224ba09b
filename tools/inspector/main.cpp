// orv-inspect: checks a stream that orv-listen wrote and shows what it carries.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "listen/io/config.h"
#include "tools/inspector/inspection.h"
#include "tools/inspector/report.h"
#include "tools/inspector/wav_writer.h"
#include "tools/inspector/waveform_picture.h"

namespace {

using namespace orv::inspect;

constexpr const char* USAGE = R"(usage: orv-inspect [options] [STREAM]
Reads a stream that orv-listen wrote on its standard output (the file STREAM, or standard
input when STREAM is absent or "-"), checks its framing and its messages strictly, and
reports what it carries: frames, replies, events, the speech segments with their times
and levels, and a suggestion for ORV_TAP_RMS from the levels of speech and silence.

  --wav FILE       write the audio as a WAV file (16000 Hz, 16-bit, mono)
  --events FILE    write every reply and event as one JSON line with its byte offset
  --png FILE       write a picture of the waveform with the speech segments shaded
  --out PREFIX     all three: PREFIX.wav, PREFIX.events.jsonl and PREFIX.png
  --size WxH       size of the picture in pixels (default 1200x240)
  --threshold T    the gate threshold to compare with (default: ORV_TAP_RMS, else 0.01)
  --json           the report as one JSON object instead of text
  -q, --quiet      print only the verdict

Exit status: 0 for a well-formed stream, 1 for a malformed one (the report and the files
cover what came before the fault, whose byte offset the verdict names), 2 for a usage or
file error.
)";

struct Options {
    std::string input = "-";
    std::string wav, events, png;
    PictureSize size;
    std::optional<float> threshold;
    bool json = false;
    bool quiet = false;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "orv-inspect: %s\n%s", message.c_str(), USAGE);
    return 2;
}

std::optional<PictureSize> parseSize(std::string_view text) {
    PictureSize size;
    if (std::sscanf(std::string(text).c_str(), "%dx%d", &size.width, &size.height) != 2 ||
        size.width < 16 || size.height < 48 || size.width > 20000 || size.height > 4000) {
        return std::nullopt;
    }
    return size;
}

// Options, or the exit status of a usage error or of --help.
std::variant<Options, int> parseArguments(int argc, char** argv) {
    Options options;
    bool haveInput = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--wav" || arg == "--events" || arg == "--png" || arg == "--out" ||
                   arg == "--size" || arg == "--threshold") {
            auto v = value();
            if (!v || v->empty()) {
                return usageError(std::string(arg) + " needs a value");
            }
            if (arg == "--wav") {
                options.wav = *v;
            } else if (arg == "--events") {
                options.events = *v;
            } else if (arg == "--png") {
                options.png = *v;
            } else if (arg == "--out") {
                options.wav = *v + ".wav";
                options.events = *v + ".events.jsonl";
                options.png = *v + ".png";
            } else if (arg == "--size") {
                auto size = parseSize(*v);
                if (!size) {
                    return usageError("--size wants WIDTHxHEIGHT, e.g. 1200x240");
                }
                options.size = *size;
            } else {
                options.threshold = orv::listen::parseRmsThreshold(v->c_str());
                if (!options.threshold) {
                    return usageError("--threshold wants a number, e.g. 0.01");
                }
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + std::string(arg));
        } else if (haveInput) {
            return usageError("one stream at a time");
        } else {
            options.input = std::string(arg);
            haveInput = true;
        }
    }
    return options;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "orv-inspect: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "orv-inspect: cannot write %s\n", path.c_str());
    }
    return ok;
}

bool writeFile(const std::string& path, const std::string& text) {
    return writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Reads the whole input through the reader; false on a read error.
bool readStream(int fd, StreamReader& reader) {
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::fprintf(stderr, "orv-inspect: read error: %s\n", std::strerror(errno));
            return false;
        }
        if (n == 0 || !reader.feed({chunk.data(), static_cast<std::size_t>(n)})) {
            return true;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseArguments(argc, argv);
    if (auto* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    const Options& options = std::get<Options>(parsed);

    int fd = 0;
    if (options.input != "-") {
        fd = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "orv-inspect: cannot open %s: %s\n", options.input.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    StreamReader reader;
    bool readOk = readStream(fd, reader);
    if (fd != 0) {
        ::close(fd);
    }
    if (!readOk) {
        return 2;
    }
    auto error = reader.finish();
    float threshold = options.threshold.value_or(
        orv::listen::parseRmsThreshold(std::getenv("ORV_TAP_RMS")).value_or(DEFAULT_RMS_THRESHOLD));
    Inspection inspection = analyse(reader.takeContent(), std::move(error), threshold);

    bool filesOk = true;
    if (!options.wav.empty()) {
        filesOk &=
            writeFile(options.wav, encodeWav(inspection.content.samples, STREAM_SAMPLE_RATE));
    }
    if (!options.events.empty()) {
        filesOk &= writeFile(options.events, eventLines(inspection.content));
    }
    if (!options.png.empty()) {
        std::vector<SpeechSegment> segments = inspection.content.segments;
        auto png = encodePng(drawWaveform(inspection.content, segments, options.size));
        if (!png) {
            std::fprintf(stderr, "orv-inspect: cannot compress the picture\n");
        }
        filesOk &= png && writeFile(options.png, *png);
    }

    if (options.json) {
        std::fputs(orv::dumpLine(jsonReport(inspection)).value_or("{}\n").c_str(), stdout);
    } else if (options.quiet) {
        std::printf("verdict: %s\n", verdict(inspection).c_str());
    } else {
        std::fputs(textReport(inspection).c_str(), stdout);
    }
    if (inspection.error) {
        std::fprintf(stderr, "orv-inspect: %s\n", verdict(inspection).c_str());
        return 1;
    }
    return filesOk ? 0 : 2;
}
