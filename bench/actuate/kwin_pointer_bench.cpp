// The pointer position on KWin: "cursor" (a script KWin loads, runs and unloads, which
// reports over the session bus) beside "ping" (the command loop alone) and "move" (its
// motion, settling wait and read-back), interleaved in one run on KWin headless. Prints
// each command's median and worst time; fails when a read did not give the point back.
//
// Usage: kwin_pointer_bench [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/actuate/timing.h"
#include "common/json_line.h"
#include "tests/actuate/x11/x11_test_session.h"

namespace {

using orv::Json;
using orv::bench::median;
using orv::bench::millis;
using Clock = std::chrono::steady_clock;
using namespace orv::testing;

}  // namespace

int main(int argc, char** argv) {
    int runs = 50;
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
    if (!actuate) {
        std::printf("cannot start orv-actuate: %s\n", error.c_str());
        return 1;
    }
    struct Series {
        const char* name;
        std::vector<double> times;
    };
    Series ping{"ping", {}}, cursor{"cursor", {}}, move{"move", {}};
    int wrong = 0;
    for (int run = 0; run < runs; ++run) {
        const Json at = {{"x", 200 + run % 800}, {"y", 100 + run % 600}};
        const auto timed = [&](Series& series, const Json& command) {
            const auto start = Clock::now();
            const auto reply = actuate->send(command);
            series.times.push_back(millis(Clock::now() - start));
            return reply.value_or(Json::object());
        };
        timed(ping, orv::testing::command("ping"));
        wrong += timed(move, orv::testing::command("move", at))["observed"] != at;
        wrong += timed(cursor, orv::testing::command("cursor"))["observed"] != at;
    }
    for (const Series* series : {&ping, &cursor, &move}) {
        std::printf("%-7s median %.2f ms, worst %.2f ms over %d\n", series->name,
                    median(series->times),
                    *std::max_element(series->times.begin(), series->times.end()), runs);
    }
    std::printf("cursor / ping median: %.1f\n", median(cursor.times) / median(ping.times));
    std::printf("reads that did not give the point back: %d of %d\n", wrong, 2 * runs);
    return wrong == 0 ? 0 : 1;
}
