// Typing 160 characters that a US keymap lacks into a native Wayland GTK 3 entry on a
// private headless sway: orv-actuate's "type" against wtype (a peer to compare with),
// run after run on the same window. Reported per typist: the time from handing over the
// text until the entry held all of it (or, for a run that lost characters, its last
// change), and whether it arrived exactly; then the medians and the speed-up.
//
//   sway_typing_bench [--runs N]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "tests/actuate/wlroots/sway_test_session.h"

using namespace orv;
using namespace orv::testing;
using Clock = std::chrono::steady_clock;

namespace {

// 160 characters, none on a US keyboard: Greek, Cyrillic, Japanese kana, Chinese and
// Latin-1 letters in turn, 96 distinct.
std::string foreignText() {
    const char* pool[] = {"α",  "β",  "γ",  "δ",  "ε",  "ζ",  "η",  "θ",  "ι",  "κ",  "λ",  "μ",
                          "ж",  "з",  "и",  "й",  "к",  "л",  "м",  "н",  "о",  "п",  "р",  "с",
                          "あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ", "さ", "し",
                          "中", "文", "字", "漢", "語", "日", "本", "月", "火", "水", "木", "金",
                          "é",  "ü",  "ñ",  "ç",  "ø",  "å",  "ß",  "à",  "ê",  "ï",  "ô",  "û",
                          "ν",  "ξ",  "ο",  "π",  "ρ",  "σ",  "τ",  "υ",  "φ",  "χ",  "ψ",  "ω",
                          "т",  "у",  "ф",  "х",  "ц",  "ч",  "ш",  "щ",  "ы",  "э",  "ю",  "я",
                          "す", "せ", "そ", "た", "ち", "つ", "て", "と", "な", "に", "ぬ", "ね"};
    std::string text;
    for (std::size_t i = 0; i < 160; ++i) {
        text += pool[(i * 7) % std::size(pool)];
    }
    return text;
}

struct Run {
    double ms = 0;
    bool exact = false;
};

// Waits for the entry to hold `want`; the time of the last change seen otherwise.
Run awaitText(InputFixture& fixture, const std::string& want, Clock::time_point start) {
    Run run;
    for (;;) {
        const auto event = fixture.waitFor([](const Json& e) { return e["event"] == "text"; },
                                           std::chrono::milliseconds(3000));
        if (!event) {
            return run;
        }
        run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if ((*event)["text"] == want) {
            run.exact = true;
            return run;
        }
    }
}

bool clearEntry(ActuateProcess& actuate, InputFixture& fixture) {
    std::string last;
    for (const Json& e : fixture.seen) {
        if (e["event"] == "text") {
            last = e["text"];
        }
    }
    if (last.empty()) {
        return true;  // an empty entry reports nothing when emptied again
    }
    actuate.send(command("key", {{"keycode", 0}, {"flags", 0x40000}}));  // Control+A
    actuate.send(command("key", {{"keycode", 51}}));                     // BackSpace
    return fixture
        .waitFor([](const Json& e) { return e["event"] == "text" && e["text"] == ""; },
                 std::chrono::milliseconds(3000))
        .has_value();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::string error;
    auto session = startSwaySession(false, &error);
    if (!session) {
        std::fprintf(stderr, "no sway session: %s\n", error.c_str());
        return 1;
    }
    auto actuate = ActuateProcess::start(session->environment(), &error);
    auto env = waylandClientEnvironment(*session);
    env.push_back("ORV_FIXTURE_TEXT_ONLY=1");
    auto fixture = actuate ? InputFixture::start(env, &error) : nullptr;
    const auto entry = fixture ? widgetCentre(*session, *fixture, "entry") : std::nullopt;
    if (!entry) {
        std::fprintf(stderr, "no window to type into: %s\n", error.c_str());
        return 1;
    }
    actuate->send(command("click", {{"x", entry->first}, {"y", entry->second}}));
    if (!fixture->waitForEvent("focus")) {
        std::fprintf(stderr, "the entry never got the focus\n");
        return 1;
    }
    const std::string text = foreignText();
    std::printf("typing %zu characters, %d runs each, into a native Wayland GTK 3 entry\n",
                codePointCount(text), runs);
    std::vector<double> ours, peers;
    int oursExact = 0, peersExact = 0;
    for (int r = 0; r < runs; ++r) {
        if (!clearEntry(*actuate, *fixture)) {
            std::fprintf(stderr, "the entry could not be emptied\n");
            return 1;
        }
        auto start = Clock::now();
        actuate->send(command("type", {{"text", text}}));
        const double replied =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const Run mine = awaitText(*fixture, text, start);
        ours.push_back(mine.ms);
        oursExact += mine.exact;

        if (!clearEntry(*actuate, *fixture)) {
            std::fprintf(stderr, "the entry could not be emptied\n");
            return 1;
        }
        start = Clock::now();
        auto wtype = spawn({"wtype", text}, session->environment());
        const Run peer = wtype ? awaitText(*fixture, text, start) : Run{};
        if (wtype) {
            wtype->waitExit(std::chrono::seconds(10), nullptr);
        }
        peers.push_back(peer.ms);
        peersExact += peer.exact;
        std::printf("run %d: orv-actuate %.1f ms %s (replied after %.1f ms); wtype %.1f ms %s\n",
                    r + 1, mine.ms, mine.exact ? "exact" : "NOT EXACT", replied, peer.ms,
                    peer.exact ? "exact" : "NOT EXACT");
    }
    const double mine = median(ours), peer = median(peers);
    std::printf(
        "median: orv-actuate %.1f ms (%d/%d exact), wtype %.1f ms (%d/%d exact), "
        "%.1fx\n",
        mine, oursExact, runs, peer, peersExact, runs, mine > 0 ? peer / mine : 0.0);
    std::printf("targets: 100%% exact %s; <= 100 ms %s; >= 5x wtype %s\n",
                oursExact == runs ? "met" : "NOT met", mine <= 100 ? "met" : "NOT met",
                mine > 0 && peer / mine >= 5 ? "met" : "NOT met");
    return 0;
}
