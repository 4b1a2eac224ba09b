// Typing on KWin: 160 characters of mixed scripts that a US layout lacks, typed with
// "type" into a native Wayland GTK 3 entry on KWin headless, each run into an emptied
// entry. Prints the time until the command returned and until the entry held the whole
// text (medians and worst), and how many runs arrived exactly.
//
// Usage: kwin_typing_bench [--runs N]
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

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::string error;
    auto session = DesktopSession::start(
        {.x11 = false, .kwin = KwinOptions{.fakeInputPrograms = {ORV_ACTUATE_BINARY}}}, &error);
    if (!session) {
        std::printf("cannot start KWin: %s\n", error.c_str());
        return 1;
    }
    auto actuate = ActuateProcess::start(session->environment(), &error);
    auto env = session->environment();
    for (const char* extra : {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland", "ORV_FIXTURE_FULLSCREEN=1",
                              "ORV_FIXTURE_TEXT_ONLY=1"}) {
        env.push_back(extra);
    }
    auto fixture = actuate ? InputFixture::start(env, &error) : nullptr;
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
    std::vector<double> command_ms, arrived_ms;
    int exact = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        actuate->send(command("type", {{"text", text}}));
        const auto t1 = Clock::now();
        const auto arrived = fixture->waitFor(
            [&](const Json& e) { return e["event"] == "text" && e["text"] == text; },
            std::chrono::seconds(10));
        const auto t2 = Clock::now();
        command_ms.push_back(millis(t1 - t0));
        if (arrived) {
            ++exact;
            arrived_ms.push_back(millis(t2 - t0));
        }
        // Empty the entry for the next run: Control+A, BackSpace.
        actuate->send(command("key", {{"keycode", 0}, {"flags", 0x40000}}));
        actuate->send(command("key", {{"keycode", 0x33}}));
        fixture->waitFor([](const Json& e) { return e["event"] == "text" && e["text"] == ""; },
                         std::chrono::seconds(10));
    }
    std::printf("KWin: type 160 characters of mixed scripts into a GTK 3 entry, %d runs\n", runs);
    std::printf("  command  median %7.1f ms  worst %7.1f ms\n", median(command_ms),
                *std::max_element(command_ms.begin(), command_ms.end()));
    if (!arrived_ms.empty()) {
        std::printf("  arrived  median %7.1f ms  worst %7.1f ms\n", median(arrived_ms),
                    *std::max_element(arrived_ms.begin(), arrived_ms.end()));
    }
    std::printf("  exact    %d/%d\n", exact, runs);
    return exact == runs ? 0 : 1;
}
