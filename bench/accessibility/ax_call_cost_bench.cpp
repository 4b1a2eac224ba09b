// What each AT-SPI request costs the application as its window grows, toolkit by toolkit:
// windows of 200 and 3200 buttons in one box (tests/fixtures/ax_box.py) in GTK 3, GTK 4
// and Qt 5, side by side in one run. For each window it prints the snapshot's median
// time and request count (bulk and pipelined paths), then the median round trip of each
// kind of request a snapshot may send, one request at a time, so that a request whose
// cost grows with the box shows as the same request being slower at 3200 than at 200.
// Exits 1 when a window could not be measured.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "actuate/accessibility/atspi/atspi_accessibility.h"
#include "actuate/accessibility/atspi/atspi_tree.h"
#include "actuate/accessibility/ax_command_handler.h"
#include "tests/actuate/atspi/ax_session.h"

using namespace orv;
using namespace orv::testing;
using namespace orv::actuate::atspi;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One blocking request through the tree's connection to the application; its time in
// ms, or a negative number when it failed.
double timed(AtspiTree& tree, Message message, Message* reply = nullptr) {
    auto start = Clock::now();
    Message got = tree.call(std::move(message));
    double ms = msSince(start);
    bool answered = got != nullptr;
    if (reply) {
        *reply = std::move(got);
    }
    return answered ? ms : -1;
}

Message accessible(const ObjectRef& o, const char* method) {
    return methodCall(o.bus, o.path, ACCESSIBLE_INTERFACE, method);
}

// The first object below `root`, breadth first, with exactly `count` children.
std::optional<ObjectRef> findBox(AtspiTree& tree, const ObjectRef& root, std::int32_t count) {
    std::vector<ObjectRef> level{root};
    for (int depth = 0; depth < 10 && !level.empty(); ++depth) {
        std::vector<ObjectRef> next;
        for (const ObjectRef& o : level) {
            NodeData& node = tree.data(o);
            tree.ensure(o, node, Request::kChildCount);
            if (!node.childCount.known()) {
                continue;
            }
            if (node.childCount.value == count) {
                return o;
            }
            if (node.childCount.value > 0 && node.childCount.value < MANY_CHILDREN) {
                tree.ensure(o, node, Request::kChildren);
                for (const ObjectRef& child : node.children.value) {
                    next.push_back(child);
                }
            }
        }
        level = std::move(next);
    }
    return std::nullopt;
}

struct Window {
    std::string toolkit;
    int count;
    std::string id;
    std::unique_ptr<AxFixture> fixture;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string error;
    auto session = startExportedDesktop(&error);
    if (!session) {
        std::fprintf(stderr, "no desktop: %s\n", error.c_str());
        return 2;
    }
    auto ownedBulk = std::make_unique<AtspiAccessibility>(AtspiOptions{true, true});
    AtspiAccessibility* service = ownedBulk.get();
    actuate::AxCommandHandler bulk(std::move(ownedBulk));
    actuate::AxCommandHandler pipelined(
        std::make_unique<AtspiAccessibility>(AtspiOptions{true, false}));
    // The first command turns the toolkits' accessibility on: Qt joins the bus only
    // when it is on as it starts.
    bulk.snapshot("nothing");

    const std::string suffix = "-" + std::to_string(getpid());
    std::vector<Window> windows;
    for (const char* toolkit : {"gtk3", "gtk4", "qt5"}) {
        for (int count : {200, 3200}) {
            std::string id =
                std::string("axcost-") + toolkit + "-" + std::to_string(count) + suffix;
            auto fixture = startScriptFixture(*session, ORV_AX_BOX, toolkit, id, &error,
                                              {"ORV_AX_BUTTONS=" + std::to_string(count)});
            if (!fixture) {
                std::fprintf(stderr, "no %s window of %d: %s\n", toolkit, count, error.c_str());
                return 1;
            }
            windows.push_back({toolkit, count, id, std::move(fixture)});
        }
    }

    bool measured = true;
    std::printf("%-5s %5s  %-34s %10s\n", "kit", "box", "what", "median");
    for (Window& w : windows) {
        const char* kit = w.toolkit.c_str();
        // The tree is published a moment after the window shows.
        auto deadline = Clock::now() + std::chrono::seconds(60);
        actuate::AxOutcome first;
        do {
            first = bulk.snapshot(w.id);
        } while ((!first.ok || first.result["elements"].empty()) && Clock::now() < deadline);
        if (!first.ok || first.result["elements"].size() != 80) {
            std::fprintf(stderr, "%s %d: no list of 80\n", kit, w.count);
            measured = false;
            continue;
        }
        for (auto [name, handler] :
             {std::pair<const char*, actuate::AxCommandHandler*>{"bulk", &bulk},
              {"pipelined", &pipelined}}) {
            std::vector<double> ms;
            std::size_t requests = 0;
            for (int i = 0; i < rounds + 2; ++i) {
                std::size_t before = dbusCallsSent();
                auto start = Clock::now();
                actuate::AxOutcome outcome = handler->snapshot(w.id);
                double t = msSince(start);
                requests = dbusCallsSent() - before;
                if (i >= 2) {
                    ms.push_back(t);
                }
                measured = measured && outcome.ok &&
                           outcome.result["elements"] == first.result["elements"];
            }
            std::printf("%-5s %5d  snapshot, %-24s %8.2f ms (%zu requests)\n", kit, w.count, name,
                        median(ms), requests);
        }

        // What every snapshot pays before it reads the window: finding the application
        // (the registered applications and their processes), then reaching it (its
        // own socket when it offers one: the address, the connection, a first answer).
        std::map<std::string, std::vector<double>> times;
        std::vector<std::int32_t> pids;
        actuate::AxElementRef app;
        for (int i = 0; i < 20; ++i) {
            auto start = Clock::now();
            pids = service->runningApplications(w.id);
            times["application lookup"].push_back(msSince(start));
            if (pids.empty()) {
                break;
            }
            start = Clock::now();
            app = service->createApplication(pids.front());
            times["application reached"].push_back(msSince(start));
        }
        if (pids.empty()) {
            measured = false;
            continue;
        }
        auto* appElement = dynamic_cast<AtspiElement*>(app.get());
        AtspiTree& tree = *appElement->tree;
        NodeData& appNode = tree.data(appElement->object);
        tree.ensure(appElement->object, appNode, Request::kChildren);
        std::optional<ObjectRef> box;
        if (appNode.children.known() && !appNode.children.value.empty()) {
            box = findBox(tree, appNode.children.value.front(), w.count);
        }
        if (!box) {
            std::fprintf(stderr, "%s %d: no box of %d children\n", kit, w.count, w.count);
            measured = false;
            continue;
        }
        std::vector<ObjectRef> buttons;
        for (std::int32_t i = 0; i < 80; ++i) {
            Message reply;
            double t =
                timed(tree, childAtIndexMessage({std::make_shared<ObjectRef>(*box), i}), &reply);
            std::optional<ObjectRef> child = readChild(reply.get());
            if (t < 0 || !child) {
                break;
            }
            times["box GetChildAtIndex(i < 80)"].push_back(t);
            buttons.push_back(*child);
        }
        if (buttons.size() != 80) {
            std::fprintf(stderr, "%s %d: children not read\n", kit, w.count);
            measured = false;
            continue;
        }
        for (int i = 0; i < 20; ++i) {
            times["box ChildCount"].push_back(
                timed(tree, requestMessage(*box, Request::kChildCount)));
            times["box Peer.Ping"].push_back(
                timed(tree, methodCall(box->bus, box->path, "org.freedesktop.DBus.Peer", "Ping")));
        }
        for (const ObjectRef& b : buttons) {
            times["button GetState"].push_back(timed(tree, requestMessage(b, Request::kStates)));
            times["button GetRole"].push_back(timed(tree, requestMessage(b, Request::kRole)));
            times["button Name"].push_back(timed(tree, requestMessage(b, Request::kName)));
            times["button ChildCount"].push_back(
                timed(tree, requestMessage(b, Request::kChildCount)));
            times["button GetIndexInParent"].push_back(
                timed(tree, accessible(b, "GetIndexInParent")));
        }
        // Once each: they may take long on a big box.
        Message matches;
        double matchesMs = timed(tree, childrenAfterMessage(*box, std::nullopt, 80), &matches);
        std::optional<std::vector<ObjectRef>> matched = readChildren(matches.get());
        if (matched && *matched != buttons) {
            std::fprintf(stderr, "%s %d: GetMatches gave other children\n", kit, w.count);
            measured = false;
        }
        times["box GetMatches(80 children), once"].push_back(matchesMs);
        if (matched) {
            Message from;
            double fromMs = timed(tree, childrenAfterMessage(*box, buttons[39], 40), &from);
            std::optional<std::vector<ObjectRef>> rest = readChildren(from.get());
            if (!rest || *rest != std::vector<ObjectRef>(buttons.begin() + 40, buttons.end())) {
                std::fprintf(stderr, "%s %d: GetMatchesFrom gave other children\n", kit, w.count);
                measured = false;
            }
            times["box GetMatchesFrom(40 after 39), once"].push_back(fromMs);
        }
        times["box GetChildren, once"].push_back(timed(tree, accessible(*box, "GetChildren")));
        // The whole tree in one reply, as the bulk read asks for it.
        times["application Cache.GetItems, once"].push_back(timed(
            tree,
            methodCall(box->bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems")));
        for (auto& [what, ms] : times) {
            bool failed = std::any_of(ms.begin(), ms.end(), [](double t) { return t < 0; });
            if (failed) {
                std::printf("%-5s %5d  %-34s %10s\n", kit, w.count, what.c_str(), "failed");
            } else {
                std::printf("%-5s %5d  %-34s %7.3f ms\n", kit, w.count, what.c_str(), median(ms));
            }
        }
    }
    std::printf("load average now: %s\n", loadAverageLine().c_str());
    std::printf("every window measured: %s\n", measured ? "yes" : "NO");
    return measured ? 0 : 1;
}
