// Typing on KWin: 160 characters of mixed scripts that a US layout lacks, typed with
// "type" into a native Wayland GTK 3 entry on KWin headless, each run into an emptied
// entry. Prints the time until the command returned and until the entry held the whole
// text (medians and worst), and how many runs arrived exactly. With --baseline, another
// build's orv-actuate types in the same rounds, right after ours.
//
// Usage: kwin_typing_bench [--runs N] [--baseline path/to/orv-actuate]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/json_line.h"
#include "tests/actuate/x11/x11_test_session.h"

namespace {

using orv::Json;
using Clock = std::chrono::steady_clock;
using namespace orv::testing;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One typist's runs.
struct Tally {
    std::vector<double> command_ms, arrived_ms;
    int exact = 0;
};

// `actuate` types `text` into the entry, then empties it again (Control+A, BackSpace).
void typeOnce(ActuateProcess& actuate, InputFixture& fixture, const std::string& text,
              Tally& tally) {
    const auto t0 = Clock::now();
    actuate.send(command("type", {{"text", text}}));
    const auto t1 = Clock::now();
    const auto arrived =
        fixture.waitFor([&](const Json& e) { return e["event"] == "text" && e["text"] == text; },
                        std::chrono::seconds(10));
    const auto t2 = Clock::now();
    tally.command_ms.push_back(millis(t1 - t0));
    if (arrived) {
        ++tally.exact;
        tally.arrived_ms.push_back(millis(t2 - t0));
    }
    actuate.send(command("key", {{"keycode", 0}, {"flags", 0x40000}}));
    actuate.send(command("key", {{"keycode", 0x33}}));
    fixture.waitFor([](const Json& e) { return e["event"] == "text" && e["text"] == ""; },
                    std::chrono::seconds(10));
}

void report(const char* name, const Tally& tally, int runs) {
    std::printf("  %s\n", name);
    std::printf("    command  median %7.1f ms  worst %7.1f ms\n", median(tally.command_ms),
                *std::max_element(tally.command_ms.begin(), tally.command_ms.end()));
    if (!tally.arrived_ms.empty()) {
        std::printf("    arrived  median %7.1f ms  worst %7.1f ms\n", median(tally.arrived_ms),
                    *std::max_element(tally.arrived_ms.begin(), tally.arrived_ms.end()));
    }
    std::printf("    exact    %d/%d\n", tally.exact, runs);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    std::string baselineBinary;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--baseline") == 0) {
            baselineBinary = argv[i + 1];
        }
    }
    KwinOptions kwin{.fakeInputPrograms = {ORV_ACTUATE_BINARY}};
    if (!baselineBinary.empty()) {
        kwin.fakeInputPrograms.push_back(baselineBinary);
    }
    std::string error;
    auto session = DesktopSession::start({.x11 = false, .kwin = kwin}, &error);
    if (!session) {
        std::printf("cannot start KWin: %s\n", error.c_str());
        return 1;
    }
    auto actuate = ActuateProcess::start(session->environment(), &error);
    auto baseline = actuate && !baselineBinary.empty()
                        ? ActuateProcess::start(session->environment(), &error, baselineBinary)
                        : nullptr;
    auto env = session->environment();
    for (const char* extra : {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland", "ORV_FIXTURE_FULLSCREEN=1",
                              "ORV_FIXTURE_TEXT_ONLY=1"}) {
        env.push_back(extra);
    }
    auto fixture = actuate && (baselineBinary.empty() || baseline)
                       ? InputFixture::start(env, &error)
                       : nullptr;
    if (!fixture) {
        std::printf("cannot start orv-actuate or the fixture: %s\n", error.c_str());
        return 1;
    }
    const auto [x, y] = fixture->centre("entry");
    actuate->send(command("click", {{"x", x}, {"y", y}}));
    if (!fixture->waitForEvent("focus")) {
        std::printf("the entry never got the focus\n");
        return 1;
    }
    const std::string text = mixedScriptText(160);
    Tally ours, base;
    for (int r = 0; r < runs; ++r) {
        typeOnce(*actuate, *fixture, text, ours);
        if (baseline) {
            typeOnce(*baseline, *fixture, text, base);
        }
    }
    std::printf("KWin: type 160 characters of mixed scripts into a GTK 3 entry, %d runs\n", runs);
    report("orv-actuate", ours, runs);
    if (baseline) {
        report("baseline", base, runs);
    }
    return ours.exact == runs && (!baseline || base.exact == runs) ? 0 : 1;
}
