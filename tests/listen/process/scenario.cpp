#include "tests/listen/process/scenario.h"

#include <sstream>

namespace orv::listen::testing {

ShareableContent meetingContent() {
    ShareableApplication meeting = fakes::app(kBundle, kPid);
    ShareableApplication other = fakes::app("com.example.other", 99);
    ShareableContent content;
    content.applications = {other, meeting};
    content.windows = {
        fakes::window(meeting, std::nullopt, {0, 0, 50, 50}),
        fakes::window(other, "Meeting notes", {0, 0, 800, 600}),
        fakes::window(meeting, "Meeting", {100, 100, 800, 600}),
    };
    content.displays = {fakes::display(1, {0, 0, 1920, 1080}),
                        fakes::display(2, {1920, 0, 1920, 1080})};
    return content;
}

TapTimeouts shortTimeouts() {
    TapTimeouts timeouts;
    timeouts.contentQuery = 300ms;
    timeouts.captureStart = 300ms;
    timeouts.captureStop = 300ms;
    timeouts.livenessPeriod = 100ms;
    return timeouts;
}

namespace {

std::string describe(const ContentFilter& filter) {
    std::ostringstream out;
    if (filter.kind == ContentFilter::Kind::window) {
        out << "window '" << filter.window.title.value_or("") << "'";
    } else {
        out << "display " << filter.display.displayID << " including";
        for (const auto& a : filter.includedApplications) {
            out << " " << a.bundleIdentifier << "/" << a.processID;
        }
        out << " excepting " << filter.exceptedWindows.size();
    }
    return out.str();
}

std::string describe(const StreamConfiguration& c) {
    std::ostringstream out;
    out << "audio=" << c.capturesAudio << " excludeSelf=" << c.excludesCurrentProcessAudio
        << " rate=" << c.sampleRate << " channels=" << c.channelCount << " size=" << c.width << "x"
        << c.height << " interval=" << c.minimumFrameIntervalValue << "/"
        << c.minimumFrameIntervalTimescale << " depth=" << c.queueDepth;
    return out.str();
}

}  // namespace

void noteServiceCalls(ChildWorld& world) {
    ChildWorld* w = &world;
    world.service->onStreamMade = [w](fakes::FakeStream& stream) {
        w->note("makeStream " + describe(stream.filter) + " " + describe(stream.configuration));
        stream.onStartCapture = [w](fakes::FakeStream&) { w->note("startCapture"); };
        stream.onStopCapture = [w](fakes::FakeStream&) { w->note("stopCapture"); };
    };
}

void meetingRuns(ChildWorld& world) {
    world.service->scriptContent(fakes::Arrival::atOnce(), meetingContent());
    world.apps->launch(kBundle, kPid);
    noteServiceCalls(world);
}

AudioSampleBuffer loudBuffer() {
    return monoBuffer(16000, std::vector<float>(4800, 0.5f));
}

void deliverOnCue(ChildWorld& world, std::function<void(fakes::FakeStream&)> deliver) {
    world.spawnScript([deliver = std::move(deliver)](ChildWorld& w) {
        auto stream = w.service->waitForStream(0);
        if (!stream) {
            return;
        }
        w.awaitCue();
        deliver(*stream);
        stream->drainDeliveries();
        w.note("delivered");
    });
}

::testing::AssertionResult startThenDeliver(ListenChild& child) {
    child.send(startLine(1, kHint));
    const std::optional<Record> reply = child.next();
    if (!(reply == json(R"({"id":1,"ok":true})"))) {
        return ::testing::AssertionFailure()
               << "the start was answered " << (reply ? reply->line : "with nothing");
    }
    child.cue("audio");
    if (!child.awaitNote("delivered")) {
        return ::testing::AssertionFailure() << "the child ended before it delivered";
    }
    return ::testing::AssertionSuccess();
}

Record json(std::string line) {
    Record r;
    r.kind = Record::Kind::json;
    r.line = std::move(line);
    return r;
}

Record frame(std::vector<std::uint8_t> payload) {
    Record r;
    r.kind = Record::Kind::pcm;
    r.line = "AUD " + std::to_string(payload.size());
    r.payload = std::move(payload);
    return r;
}

std::vector<std::uint8_t> pcm(std::initializer_list<std::pair<std::int16_t, int>> runs) {
    std::vector<std::uint8_t> bytes;
    for (auto [value, count] : runs) {
        auto u = static_cast<std::uint16_t>(value);
        for (int i = 0; i < count; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    }
    return bytes;
}

bool operator==(const Record& a, const Record& b) {
    return a.kind == b.kind && a.line == b.line && a.payload == b.payload;
}

void PrintTo(const Record& record, std::ostream* os) {
    *os << record.line;
    if (record.kind != Record::Kind::pcm) {
        return;
    }
    *os << " [";
    std::size_t i = 0;
    bool first = true;
    while (i + 1 < record.payload.size()) {
        auto sample = static_cast<std::int16_t>(record.payload[i] | (record.payload[i + 1] << 8));
        std::size_t run = 0;
        while (i + 1 < record.payload.size() &&
               static_cast<std::int16_t>(record.payload[i] | (record.payload[i + 1] << 8)) ==
                   sample) {
            ++run;
            i += 2;
        }
        *os << (first ? "" : " ") << sample << "x" << run;
        first = false;
    }
    if (record.payload.size() % 2 != 0) {
        *os << " +1 odd byte";
    }
    *os << "]";
}

std::string startLine(int id, const std::string& extra) {
    return "{\"cmd\":\"start\",\"id\":" + std::to_string(id) + ",\"bundleId\":\"" + kBundle + "\"" +
           extra + "}\n";
}

std::string stopLine(int id) {
    return "{\"cmd\":\"stop\",\"id\":" + std::to_string(id) + "}\n";
}

}  // namespace orv::listen::testing
