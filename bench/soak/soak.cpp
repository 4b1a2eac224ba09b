// Soak of orv-listen: a long capture of an application that "speaks" (a tone player
// whose tone comes in bursts of 0.3 to 2.5 s with pauses of 0.6 to 2 s between them, as
// speech does), on a private PipeWire stack, read as the host reads it.
//
// Checked at the end, each printed and each failing the run:
//   - every byte of standard output parses, strictly (the stream inspector's parser),
//     and the protocol holds (its validator: events alternate start/end, times rise,
//     a start on a window boundary, every frame but the last one whole);
//   - the byte count matches: the bytes read are exactly the records parsed, the PCM
//     is two bytes a sample, and the closing "speechEnd" (or the last one) lies at or
//     before the end of all converted audio;
//   - the audio covers the capture's wall-clock time (at least 98 % of it);
//   - one speech segment per burst played wholly inside the capture, none without a
//     burst; a burst split over audio that arrived quiet (a deadline missed upstream,
//     told from the captured PCM) is reported, a split over loud audio fails;
//   - resident memory stays flat: the median of the last tenth of the samples is within
//     kFlatBoundKiB of the median of the tenth after the first minute's warm-up.
//
//   soak [MINUTES]     default 60
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak/burst_match.h"
#include "listen/io/config.h"
#include "tests/harness/desktop_session.h"
#include "tests/harness/process_status.h"
#include "tests/listen/listen_host.h"
#include "tests/listen/pipewire/audio_fixtures.h"

namespace {

using namespace std::chrono_literals;
using orv::testing::Clock;
using orv::testing::ListenHost;

constexpr std::int64_t kRate = orv::listen::SAMPLE_RATE;
// orv-listen's gate threshold as configured here (ORV_TAP_RMS unset: its default).
constexpr double kGateRms = 0.01;
constexpr long kFlatBoundKiB = 2048;
constexpr auto kMemoryPeriod = 5s;

struct Schedule {
    std::string text;                    // the player's --schedule argument
    std::vector<std::int64_t> onsetsMs;  // where each burst starts, from the first sample
    std::vector<std::int64_t> endsMs;
};

// Bursts and pauses of speech-like lengths for `minutes` and five more, from a fixed seed.
// The pauses are all longer than the gate's hangover, so each burst is one segment.
Schedule speechSchedule(int minutes) {
    std::mt19937 random(20241218);
    std::uniform_int_distribution<int> burst(300, 2500), pause(600, 2000);
    Schedule s;
    std::int64_t at = 0;
    const std::int64_t total = static_cast<std::int64_t>(minutes + 5) * 60000;
    while (at < total) {
        const int on = burst(random), off = pause(random);
        s.onsetsMs.push_back(at);
        s.endsMs.push_back(at + on);
        s.text += (s.text.empty() ? "" : ",") + std::string("1:") + std::to_string(on) +
                  ",0:" + std::to_string(off);
        at += on + off;
    }
    return s;
}

long median(std::vector<long> values) {
    if (values.empty()) {
        return -1;
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "  ok  " : "  FAIL", what.c_str());
    std::fflush(stdout);
    failures += ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    orv::testing::SessionOptions options;
    options.x11 = false;
    options.audio = true;
    auto session = orv::testing::DesktopSession::start(options, &error);
    if (!session) {
        std::fprintf(stderr, "soak: no desktop session: %s\n", error.c_str());
        return 2;
    }
    const Schedule schedule = speechSchedule(minutes);
    const std::string app = "orv-soak-speaker";
    orv::testing::Player player = orv::testing::startTonePlayer(
        *session,
        orv::testing::copyExecutable(ORV_TONE_PLAYER, session->directory() + "/apps", app),
        {"--freq", "300", "--amp", "0.25", "--schedule", schedule.text}, &error);
    if (!player.process) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 2;
    }
    const auto playing = Clock::now();
    auto listen = ListenHost::start(ORV_LISTEN_BINARY, session->environment());
    if (!listen) {
        std::fprintf(stderr, "soak: cannot start orv-listen\n");
        return 2;
    }
    std::printf("soak: %d min of capture of %s, orv-listen pid %d\n", minutes, app.c_str(),
                listen->pid());
    auto reply = listen->command({{"cmd", "start"}, {"bundleId", app}}, 40s);
    if (!reply || reply->value("ok", false) != true) {
        std::fprintf(stderr, "soak: start failed: %s\n", reply ? reply->dump().c_str() : "none");
        return 2;
    }
    const auto started = Clock::now();
    const auto end = started + std::chrono::minutes(minutes);

    struct MemorySample {
        double minute;
        long kib;
    };
    std::vector<MemorySample> memory;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::min<Clock::duration>(kMemoryPeriod, end - Clock::now()));
        const double minute = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;
        memory.push_back({minute, orv::reliability::residentKiB(listen->pid())});
        if (memory.size() % 12 == 0) {
            std::printf("  %5.1f min: %lld samples, resident %ld KiB, %d segments\n", minute,
                        static_cast<long long>(listen->samples()), memory.back().kib,
                        listen->countEvents("speechStart"));
            std::fflush(stdout);
        }
    }
    auto stop = listen->command({{"cmd", "stop"}}, 40s);
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    int status = -1;
    const bool exited = listen->waitExit(20s, &status);

    std::printf("soak: results\n");
    check(stop.has_value(), "\"stop\" answered");
    check(exited && WIFEXITED(status) && WEXITSTATUS(status) == 0, "exit status 0");
    auto fault = listen->fault();
    check(!fault,
          fault ? "stream fault at byte " + std::to_string(fault->offset) + ": " + fault->message
                : "every record parses and the protocol holds");

    const auto records = listen->records();
    std::uint64_t recordBytes = 0;
    std::int64_t samples = 0, fullFrames = 0, shortFrames = 0, starts = 0, ends = 0;
    std::optional<std::int64_t> lastEnd;
    std::vector<orv::soak::Segment> segments;
    for (const auto& r : records) {
        if (r.kind == orv::inspect::Record::Kind::frame) {
            const std::string head = "AUD " + std::to_string(r.payload.size()) + "\n";
            recordBytes += head.size() + r.payload.size();
            samples += static_cast<std::int64_t>(r.payload.size() / 2);
            (r.payload.size() == 8000 ? fullFrames : shortFrames) += 1;
            continue;
        }
        recordBytes += r.object.dump().size() + 1;
        const std::string evt = orv::stringField(r.object, "evt").value_or("");
        if (evt == "speechStart") {
            ++starts;
            segments.push_back({orv::integralValue(r.object["atMs"]).value_or(-1), -1});
        }
        if (evt == "speechEnd") {
            ++ends;
            lastEnd = orv::integralValue(r.object["atMs"]);
            if (!segments.empty()) {
                segments.back().endMs = lastEnd.value_or(-1);
            }
        }
    }
    check(recordBytes == listen->bytes(), "bytes read " + std::to_string(listen->bytes()) +
                                              " = bytes of the records " +
                                              std::to_string(recordBytes));
    check(shortFrames <= 1, std::to_string(fullFrames) + " full frames and " +
                                std::to_string(shortFrames) + " short one(s)");
    const std::int64_t audioMs = samples * 1000 / kRate;
    check(lastEnd && *lastEnd <= audioMs,
          "last speechEnd at " + std::to_string(lastEnd.value_or(-1)) + " ms, within the " +
              std::to_string(audioMs) + " ms of audio");
    check(audioMs >= static_cast<std::int64_t>(wallSeconds * 1000 * 0.98),
          std::to_string(audioMs) + " ms of audio for " +
              std::to_string(static_cast<std::int64_t>(wallSeconds * 1000)) + " ms of capture");
    // Each burst wholly inside the capture is one segment. A burst split over audio that
    // arrived quiet (the player or the graph missed a deadline) is counted, not failed;
    // a split over loud audio, a missed burst or a segment without a burst fails.
    const auto leadMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(started - playing).count();
    const auto bursts =
        orv::soak::matchBursts(schedule.onsetsMs, schedule.endsMs, segments, leadMs,
                               orv::listen::SPEECH_HANGOVER_MS, listen->pcm(), kRate, kGateRms);
    auto describe = [](const std::vector<orv::soak::QuietGap>& gaps) {
        std::string text;
        for (const auto& gap : gaps) {
            text += " [" + std::to_string(gap.fromMs) + ", " + std::to_string(gap.toMs) +
                    ") ms, loudest window rms " + std::to_string(gap.loudestWindowRms) + ";";
        }
        return text;
    };
    check(starts == ends && bursts.missed == 0 && bursts.spurious == 0 && bursts.gateGaps.empty(),
          std::to_string(starts) + " segments; " + std::to_string(bursts.inside) +
              " bursts inside the capture (player " + std::to_string(bursts.offsetMs) +
              " ms ahead): " + std::to_string(bursts.oneSegment) + " one segment each, " +
              std::to_string(bursts.missed) + " missed, " + std::to_string(bursts.spurious) +
              " segments without a burst, " + std::to_string(bursts.gateGaps.size()) +
              " splits over loud audio" + describe(bursts.gateGaps));
    std::printf("  info  %zu splits over audio that arrived quiet%s\n", bursts.upstreamGaps.size(),
                describe(bursts.upstreamGaps).c_str());

    std::vector<long> early, late;
    const std::size_t tenth = std::max<std::size_t>(1, memory.size() / 10);
    std::size_t warm = 0;
    while (warm < memory.size() && memory[warm].minute < std::min(1.0, minutes / 4.0)) {
        ++warm;
    }
    for (std::size_t i = warm; i < std::min(memory.size(), warm + tenth); ++i) {
        early.push_back(memory[i].kib);
    }
    for (std::size_t i = memory.size() - std::min(memory.size(), tenth); i < memory.size(); ++i) {
        late.push_back(memory[i].kib);
    }
    const long a = median(early), b = median(late);
    long peak = 0;
    for (const auto& m : memory) {
        peak = std::max(peak, m.kib);
    }
    check(a > 0 && b > 0 && b - a <= kFlatBoundKiB,
          "resident " + std::to_string(a) + " KiB after warm-up, " + std::to_string(b) +
              " KiB at the end (peak " + std::to_string(peak) + " KiB, " +
              std::to_string(memory.size()) + " samples)");

    // The capture's own diagnostics; "dropped" means audio lost before conversion.
    int dropped = 0;
    const auto diagnostics = listen->stderrLines();
    for (const std::string& line : diagnostics) {
        dropped += line.find("dropped") != std::string::npos;
        if (line.find("capturing") == std::string::npos) {
            std::printf("  stderr: %s\n", line.c_str());
        }
    }
    check(dropped == 0, std::to_string(diagnostics.size()) + " diagnostic lines, " +
                            std::to_string(dropped) + " of them about dropped audio");

    std::printf("soak: %d min, %lld samples, %lld segments, %s\n", minutes,
                static_cast<long long>(samples), static_cast<long long>(starts),
                failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
