// Typing 160 characters that a US keymap lacks into a native Wayland GTK 3 entry on a
// private headless sway: orv-actuate's "type" against wtype (a peer to compare with),
// run after run on the same window. Reported per typist: the time from handing over the
// text until the entry held all of it (or, for a run that lost characters, its last
// change), and whether it arrived exactly; then the medians and the speed-up. With
// --baseline, another build's orv-actuate types in the same rounds, right after ours.
// Each typist empties the entry itself before it types, so that the compositor's switch
// to its keyboard (and the keymap that brings) falls outside the timed part. With
// --fresh each run types characters no run typed before (Chinese ideographs, 96 new ones
// a run), so that every run binds all of its characters instead of finding them bound.
//
//   sway_typing_bench [--runs N] [--baseline path/to/orv-actuate] [--fresh]   (5 runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// 160 characters of 96 distinct ideographs that no earlier run typed.
std::string freshText(int run) {
    std::string text;
    for (std::size_t i = 0; i < 160; ++i) {
        text += toUtf8(std::u16string(1, char16_t(0x4e00 + 96 * run + (i * 7) % 96)));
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

// One typist's runs.
struct Tally {
    std::vector<double> ms;
    int exact = 0;
    void add(const Run& run) {
        ms.push_back(run.ms);
        exact += run.exact;
    }
};

// orv-actuate (this build's or another's) types `text` into the emptied entry.
std::optional<Run> actuateRun(ActuateProcess& actuate, InputFixture& fixture,
                              const std::string& text, double* replied) {
    if (!clearEntry(actuate, fixture)) {
        std::fprintf(stderr, "the entry could not be emptied\n");
        return std::nullopt;
    }
    const auto start = Clock::now();
    actuate.send(command("type", {{"text", text}}));
    *replied = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return awaitText(fixture, text, start);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string baselineBinary;
    bool fresh = false;
    for (int i = 1; i < argc; ++i) {
        fresh = fresh || std::strcmp(argv[i], "--fresh") == 0;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--baseline") == 0) {
            baselineBinary = argv[i + 1];
        }
    }
    std::string error;
    auto session = startSwaySession(false, &error);
    if (!session) {
        std::fprintf(stderr, "no sway session: %s\n", error.c_str());
        return 1;
    }
    auto actuate = ActuateProcess::start(session->environment(), &error);
    auto baseline = actuate && !baselineBinary.empty()
                        ? ActuateProcess::start(session->environment(), &error, baselineBinary)
                        : nullptr;
    if (!actuate || (!baselineBinary.empty() && !baseline)) {
        std::fprintf(stderr, "orv-actuate did not start: %s\n", error.c_str());
        return 1;
    }
    auto env = waylandClientEnvironment(*session);
    env.push_back("ORV_FIXTURE_TEXT_ONLY=1");
    auto fixture = InputFixture::start(env, &error);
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
    std::string text = foreignText();
    std::printf("typing %zu characters, %d runs each, into a native Wayland GTK 3 entry%s\n",
                codePointCount(text), runs, fresh ? ", new ones every run" : "");
    Tally ours, base, peers;
    for (int r = 0; r < runs; ++r) {
        if (fresh) {
            text = freshText(r);
        }
        // With a baseline the two take turns at going first (the first one follows wtype).
        double replied = 0, baseReplied = 0;
        std::optional<Run> mine, previous;
        const bool baselineFirst = baseline && r % 2 == 1;
        if (baselineFirst) {
            previous = actuateRun(*baseline, *fixture, text, &baseReplied);
        }
        mine = actuateRun(*actuate, *fixture, text, &replied);
        if (baseline && !baselineFirst) {
            previous = actuateRun(*baseline, *fixture, text, &baseReplied);
        }
        if (!mine || (baseline && !previous)) {
            return 1;
        }
        ours.add(*mine);
        if (previous) {
            base.add(*previous);
        }

        if (!clearEntry(*actuate, *fixture)) {
            std::fprintf(stderr, "the entry could not be emptied\n");
            return 1;
        }
        const auto start = Clock::now();
        auto wtype = spawn({"wtype", text}, session->environment());
        const Run peer = wtype ? awaitText(*fixture, text, start) : Run{};
        if (wtype) {
            wtype->waitExit(std::chrono::seconds(10), nullptr);
        }
        peers.add(peer);
        std::printf("run %d: orv-actuate %.1f ms %s (replied after %.1f ms);", r + 1, mine->ms,
                    mine->exact ? "exact" : "NOT EXACT", replied);
        if (previous) {
            std::printf(" baseline %.1f ms %s (replied after %.1f ms);", previous->ms,
                        previous->exact ? "exact" : "NOT EXACT", baseReplied);
        }
        std::printf(" wtype %.1f ms %s\n", peer.ms, peer.exact ? "exact" : "NOT EXACT");
    }
    const double mine = median(ours.ms), peer = median(peers.ms);
    std::printf(
        "median: orv-actuate %.1f ms (%d/%d exact), wtype %.1f ms (%d/%d exact), "
        "%.1fx\n",
        mine, ours.exact, runs, peer, peers.exact, runs, mine > 0 ? peer / mine : 0.0);
    if (baseline) {
        std::printf("median: baseline %.1f ms (%d/%d exact)\n", median(base.ms), base.exact, runs);
    }
    std::printf("targets: 100%% exact %s; <= 100 ms %s; >= 5x wtype %s\n",
                ours.exact == runs ? "met" : "NOT met", mine <= 100 ? "met" : "NOT met",
                mine > 0 && peer / mine >= 5 ? "met" : "NOT met");
    return 0;
}
