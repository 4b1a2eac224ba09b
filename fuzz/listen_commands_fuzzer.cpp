// orv-listen's command path on one input: line reading, trimming, JSON decoding and the
// command handler with a fresh capture session over the scripted fake service, whose
// completions all come at once. A started capture receives one buffer of audio, so
// that "stop" and the end of input flush a frame and a speech end.
//
// The command reader is used rather than the process entry point, so "stop" ends the
// reading and not the process. Completions arriving at once, the bounded waits end at
// once too; they are one second rather than zero so that a start is not taken for a
// time-out before its completion has run on the fake's thread. The liveness check
// never comes round within one input.
//
// Rules checked on every record written: a PCM frame's header names its payload's
// length, which is even and at most one full frame; a JSON line is one compact object
// with no raw line feed inside, either a reply ("ok" a boolean) or an event ("evt").
#include <cmath>
#include <memory>
#include <string_view>

#include "common/json_line.h"
#include "fuzz/fuzz_input.h"
#include "listen/capture/tap.h"
#include "listen/command_reader.h"
#include "listen/io/config.h"
#include "listen/io/output.h"
#include "tests/fakes/fake_capture_service.h"
#include "tests/listen/audio/audio_buffers.h"

namespace {

using namespace std::chrono_literals;
using orv::Json;
namespace listen = orv::listen;
namespace fakes = orv::fakes;

class CheckingSink : public listen::OutputSink {
  public:
    void write(std::string_view head, std::span<const std::uint8_t> payload) override {
        if (head.starts_with("AUD ")) {
            const std::string expected = "AUD " + std::to_string(payload.size()) + "\n";
            ORV_FUZZ_CHECK(head == expected, "a frame header names its payload's length");
            ORV_FUZZ_CHECK(!payload.empty() && payload.size() % 2 == 0 &&
                               payload.size() <= static_cast<std::size_t>(listen::FRAME_BYTES),
                           "a frame holds whole samples, at most one full frame");
            return;
        }
        ORV_FUZZ_CHECK(payload.empty(), "a JSON line has no payload");
        ORV_FUZZ_CHECK(!head.empty() && head.back() == '\n' && head.find('\n') == head.size() - 1,
                       "a JSON line ends with its only line feed");
        std::optional<Json> object = orv::parseObject(head.substr(0, head.size() - 1));
        ORV_FUZZ_CHECK(object.has_value(), "a JSON line is one object");
        const bool reply = object->contains("ok") && (*object)["ok"].is_boolean();
        const bool event = object->contains("evt") && (*object)["evt"].is_string();
        ORV_FUZZ_CHECK(reply != event, "a line is a reply or an event");
    }
};

CheckingSink sink;

listen::ShareableContent content() {
    listen::ShareableContent c;
    auto one = fakes::app("app.one", 4242);
    auto two = fakes::app("app.two", 4343);
    c.applications = {one, two};
    c.windows = {fakes::window(one, "Main window", {0, 0, 800, 600}),
                 fakes::window(one, "Settings", {100, 100, 300, 200}, false),
                 fakes::window(two, std::nullopt, {2000, 0, 400, 300})};
    c.displays = {fakes::display(1, {0, 0, 1920, 1080}), fakes::display(2, {1920, 0, 1920, 1080})};
    return c;
}

// 50 ms of a loud 440 Hz tone at 48 kHz, planar stereo.
listen::AudioSampleBuffer toneBuffer() {
    constexpr int frames = 2400;
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        left[i] = right[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
    }
    return listen::testing::floatBuffer(48000, frames, {{1, left}, {1, right}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listen::setOutputSink(&sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int in = orv::fuzz::descriptorWith(data, size);
    if (in < 0) {
        return 0;
    }
    auto service = std::make_shared<fakes::FakeCaptureService>();
    service->scriptContent(fakes::Arrival::atOnce(), content());
    service->onStreamMade = [](fakes::FakeStream& stream) {
        stream.onStartCapture = [](fakes::FakeStream& s) { s.deliver(toneBuffer()); };
    };
    auto apps = std::make_shared<fakes::FakeRunningApplications>();
    apps->launch("app.one", 4242);
    apps->launch("app.two", 4343);
    listen::TapTimeouts timeouts;
    timeouts.contentQuery = 1s;
    timeouts.captureStart = 1s;
    timeouts.captureStop = 1s;
    timeouts.livenessPeriod = 3600s;
    {
        std::shared_ptr<listen::Tap> tap = listen::Tap::create(service, apps, timeouts);
        listen::readCommands(in, *tap);
        // "stop" returns with the capture stopped; the end of input stops it too.
        tap->stop();
    }
    service->serviceThread()->drain();
    ::close(in);
    return 0;
}
