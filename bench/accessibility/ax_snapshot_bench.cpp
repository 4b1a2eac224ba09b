// axSnapshot of the 200-button window and of the mixed window, through the prefetching
// path (bulk read where the application answers one, else pipelined requests) and
// through the blocking per-node walk, interleaved in one run. Prints median and p95 wall
// time per path and checks that both paths give the same list; exits 1 when they do not.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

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
    // Identifiers of this run: the process table is the whole machine's.
    const std::string suffix = "-" + std::to_string(getpid());
    const std::string buttonsId = "ax-bench-buttons" + suffix;
    const std::string mixedId = "ax-bench-mixed" + suffix;
    auto buttons = startFixture(*session, "buttons", buttonsId, &error);
    auto mixed = startFixture(*session, "mixed", mixedId, &error);
    if (!buttons || !mixed) {
        std::fprintf(stderr, "no fixture: %s\n", error.c_str());
        return 2;
    }

    auto* fastService = new actuate::atspi::AtspiAccessibility(
        actuate::atspi::AtspiOptions{.prefetch = true, .bulkRead = true});
    auto* blockingService = new actuate::atspi::AtspiAccessibility(
        actuate::atspi::AtspiOptions{.prefetch = false, .bulkRead = false});
    actuate::AxCommandHandler fast{std::unique_ptr<actuate::AccessibilityService>(fastService)};
    actuate::AxCommandHandler blocking{
        std::unique_ptr<actuate::AccessibilityService>(blockingService)};

    bool same = true;
    std::printf("%-8s %-9s %5s %9s %8s %8s %9s\n", "window", "path", "items", "requests", "median",
                "p95", "speed-up");
    for (const auto& [window, id] : {std::pair<const char*, std::string>{"buttons", buttonsId},
                                     std::pair<const char*, std::string>{"mixed", mixedId}}) {
        // The tree is published a moment after the window shows.
        Json reference;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            snapshotMs(blocking, id, &reference);
        } while (!reference.is_array() && std::chrono::steady_clock::now() < deadline);
        Timing fastTimes, blockingTimes, lookupTimes;
        std::size_t fastRequests = 0, blockingRequests = 0;
        for (int i = 0; i < rounds + 3; ++i) {
            Json a, b;
            std::size_t before = blockingService->requestsSent();
            double tb = snapshotMs(blocking, id, &b);
            std::size_t middle = blockingService->requestsSent();
            double ta = snapshotMs(fast, id, &a);
            std::size_t after = fastService->requestsSent();
            auto t0 = std::chrono::steady_clock::now();
            fastService->runningApplications(id);
            double tl =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (a != reference || b != reference) {
                same = false;
            }
            if (i >= 3) {  // the first rounds warm both sides up
                fastTimes.ms.push_back(ta);
                blockingTimes.ms.push_back(tb);
                lookupTimes.ms.push_back(tl);
                blockingRequests = middle - before;
                fastRequests = after - middle;
            }
        }
        double fastMedian = fastTimes.percentile(0.5);
        double blockingMedian = blockingTimes.percentile(0.5);
        double lookupMedian = lookupTimes.percentile(0.5);
        std::size_t items = reference.is_array() ? reference.size() : 0;
        std::printf("%-8s %-9s %5zu %9zu %8.1f %8.1f %9.2f\n", window, "prefetch", items,
                    fastRequests, fastMedian, fastTimes.percentile(0.95),
                    blockingMedian / fastMedian);
        std::printf("%-8s %-9s %5zu %9zu %8.1f %8.1f %9s\n", window, "blocking", items,
                    blockingRequests, blockingMedian, blockingTimes.percentile(0.95), "1.00");
        std::printf(
            "%-8s process table read (in both): median %.1f ms; without it the "
            "speed-up is %.2f\n",
            window, lookupMedian, (blockingMedian - lookupMedian) / (fastMedian - lookupMedian));
    }
    std::printf("times in ms; load average now: ");
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f)) {
            std::printf("%s", line);
        }
        std::fclose(f);
    }
    std::printf("same list on every path and round: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
