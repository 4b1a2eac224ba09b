// axSnapshot of windows of 50, 200, 800 and 3200 buttons and of the mixed window,
// through the prefetching path (bulk read where the application answers one, else
// pipelined requests) and through the blocking per-node walk, interleaved in one run. Prints median
// and p95 wall time per path and checks that both paths give the same list; exits 1 when they do
// not.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "actuate/accessibility/atspi/atspi_accessibility.h"
#include "actuate/accessibility/ax_command_handler.h"
#include "common/process_table.h"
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
    auto session = startExportedDesktop(&error);
    if (!session) {
        std::fprintf(stderr, "no desktop: %s\n", error.c_str());
        return 2;
    }
    // Identifiers of this run: the process table is the whole machine's.
    const std::string suffix = "-" + std::to_string(getpid());
    // The window, its application's identifier, its fixture.
    std::vector<std::tuple<std::string, std::string, std::unique_ptr<AxFixture>>> windows;
    for (int count : {50, 200, 800, 3200}) {
        std::string window = "b" + std::to_string(count);
        std::string id = "ax-bench-" + window + suffix;
        auto fixture = startFixture(*session, "buttons", id, &error,
                                    {"ORV_AX_BUTTONS=" + std::to_string(count)});
        windows.emplace_back(window, id, std::move(fixture));
    }
    windows.emplace_back("mixed", "ax-bench-mixed" + suffix,
                         startFixture(*session, "mixed", "ax-bench-mixed" + suffix, &error));
    for (const auto& [window, id, fixture] : windows) {
        if (!fixture) {
            std::fprintf(stderr, "no fixture %s: %s\n", window.c_str(), error.c_str());
            return 2;
        }
    }

    // The paths side by side; the blocking per-node walk is the reference.
    struct Path {
        const char* name;
        actuate::atspi::AtspiAccessibility* service;
        std::unique_ptr<actuate::AxCommandHandler> handler;
        Timing times;
        std::size_t requests = 0;
    };
    std::vector<Path> paths;
    for (auto [name, options] :
         {std::pair<const char*, actuate::atspi::AtspiOptions>{"blocking", {false, false}},
          {"pipelined", {true, false}},
          {"bulk", {true, true}}}) {
        auto owned = std::make_unique<actuate::atspi::AtspiAccessibility>(options);
        Path path{name, owned.get(), nullptr, {}, 0};
        path.handler = std::make_unique<actuate::AxCommandHandler>(std::move(owned));
        paths.push_back(std::move(path));
    }

    bool same = true;
    std::printf("%-8s %-10s %5s %9s %8s %8s %9s\n", "window", "path", "items", "requests", "median",
                "p95", "speed-up");
    for (const auto& [windowName, id, fixture] : windows) {
        const char* window = windowName.c_str();
        // The tree is published a moment after the window shows.
        Json reference;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            snapshotMs(*paths[0].handler, id, &reference);
        } while ((!reference.is_array() || reference.empty()) &&
                 std::chrono::steady_clock::now() < deadline);
        for (Path& path : paths) {
            path.times.ms.clear();
        }
        Timing lookup;
        Timing table;
        for (int i = 0; i < rounds + 3; ++i) {
            for (Path& path : paths) {
                Json list;
                std::size_t before = path.service->requestsSent();
                double ms = snapshotMs(*path.handler, id, &list);
                path.requests = path.service->requestsSent() - before;
                same = same && list == reference;
                if (i >= 3) {  // the first rounds warm every path up
                    path.times.ms.push_back(ms);
                }
            }
            auto t0 = std::chrono::steady_clock::now();
            paths[0].service->runningApplications(id);
            lookup.ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            // The machine-wide scan a lookup through the process table pays, for comparison.
            t0 = std::chrono::steady_clock::now();
            listProcesses();
            table.ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::size_t items = reference.is_array() ? reference.size() : 0;
        double reference_ms = paths[0].times.percentile(0.5);
        for (Path& path : paths) {
            double median = path.times.percentile(0.5);
            std::printf("%-8s %-10s %5zu %9zu %8.1f %8.1f %9.2f\n", window, path.name, items,
                        path.requests, median, path.times.percentile(0.95), reference_ms / median);
        }
        double lookupMs = lookup.percentile(0.5);
        std::printf(
            "%-8s the application lookup, paid by every path: median %.1f ms (a scan of the "
            "whole process table: %.1f ms); bulk speed-up without it %.2f\n",
            window, lookupMs, table.percentile(0.5),
            (reference_ms - lookupMs) / (paths[2].times.percentile(0.5) - lookupMs));
    }
    std::printf("times in ms; load average now: %s\n", loadAverageLine().c_str());
    std::printf("same list on every path and round: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
