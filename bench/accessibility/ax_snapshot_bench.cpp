// axSnapshot of the 200-button window and of the mixed window, through the prefetching
// path (bulk read where the application answers one, else pipelined requests) and
// through the blocking per-node walk, interleaved in one run. Prints median and p95 wall
// time per path and checks that both paths give the same list; exits 1 when they do not.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "actuate/accessibility/atspi/atspi_accessibility.h"
#include "actuate/accessibility/ax_command_handler.h"
#include "tests/actuate/atspi/ax_session.h"

using namespace orv;
using namespace orv::testing;

namespace {

struct Timing {
    std::vector<double> ms;
    double percentile(double p) {
        std::sort(ms.begin(), ms.end());
        std::size_t i = static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[i];
    }
};

double snapshotMs(actuate::AxCommandHandler& handler, const std::string& id, Json* elements) {
    auto start = std::chrono::steady_clock::now();
    actuate::AxOutcome outcome = handler.snapshot(id);
    auto end = std::chrono::steady_clock::now();
    *elements = outcome.ok ? outcome.result["elements"] : Json(outcome.error);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    std::string error;
    auto session = DesktopSession::start(
        SessionOptions{.x11 = true, .dbus = true, .accessibility = true}, &error);
    if (!session) {
        std::fprintf(stderr, "no desktop: %s\n", error.c_str());
        return 2;
    }
    session->exportToThisProcess();
    auto buttons = startFixture(*session, "buttons", "ax-bench-buttons", &error);
    auto mixed = startFixture(*session, "mixed", "ax-bench-mixed", &error);
    if (!buttons || !mixed) {
        std::fprintf(stderr, "no fixture: %s\n", error.c_str());
        return 2;
    }

    actuate::AxCommandHandler fast(std::make_unique<actuate::atspi::AtspiAccessibility>(
        actuate::atspi::AtspiOptions{.prefetch = true, .bulkRead = true}));
    actuate::AxCommandHandler blocking(std::make_unique<actuate::atspi::AtspiAccessibility>(
        actuate::atspi::AtspiOptions{.prefetch = false, .bulkRead = false}));

    bool same = true;
    std::printf("%-12s %-10s %6s %10s %10s %8s\n", "window", "path", "items", "median ms",
                "p95 ms", "speed-up");
    for (const char* id : {"ax-bench-buttons", "ax-bench-mixed"}) {
        // The tree is published a moment after the window shows.
        Json reference;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (snapshotMs(blocking, id, &reference), !reference.is_array() &&
                                                         std::chrono::steady_clock::now() <
                                                             deadline) {
        }
        Timing fastTimes, blockingTimes;
        for (int i = 0; i < rounds + 3; ++i) {
            Json a, b;
            double tb = snapshotMs(blocking, id, &b);
            double ta = snapshotMs(fast, id, &a);
            if (a != reference || b != reference) {
                same = false;
            }
            if (i >= 3) {  // the first rounds warm both sides up
                fastTimes.ms.push_back(ta);
                blockingTimes.ms.push_back(tb);
            }
        }
        double fastMedian = fastTimes.percentile(0.5);
        double blockingMedian = blockingTimes.percentile(0.5);
        std::size_t items = reference.is_array() ? reference.size() : 0;
        std::printf("%-12s %-10s %6zu %10.2f %10.2f %8.2f\n", id + 9, "prefetch", items,
                    fastMedian, fastTimes.percentile(0.95), blockingMedian / fastMedian);
        std::printf("%-12s %-10s %6zu %10.2f %10.2f %8s\n", id + 9, "blocking", items,
                    blockingMedian, blockingTimes.percentile(0.95), "1.00");
    }
    std::printf("same list on every path and round: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
