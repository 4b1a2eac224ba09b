// Typing foreign text on a GNOME (Mutter) Wayland session: orv-actuate types 160
// characters of mixed scripts into the entry of a native Wayland GTK 3 window (the input
// fixture, full screen, reporting only its text) on a private headless Mutter. Reported
// per run: time until the command returned, time until the entry held the whole text,
// and whether it arrived exactly. Target: every run exact, the text there within 100 ms.
//
//   mutter_typing_bench [--runs N] [--length N] [--actuate BINARY]
//
// --actuate measures another build of orv-actuate (an earlier one, to compare).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "tests/actuate/x11/x11_test_session.h"

namespace orv::testing {
namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The first `count` code points of `text` repeated.
std::string cycled(const std::string& text, std::size_t count) {
    std::u32string points;
    const std::u16string units = toUtf16(text);
    std::string out;
    std::size_t n = 0;
    while (n < count) {
        for (std::size_t i = 0; i < units.size() && n < count; ++n) {
            const std::size_t width = (units[i] >= 0xd800 && units[i] < 0xdc00) ? 2 : 1;
            out += toUtf8(units.substr(i, width));
            i += width;
        }
    }
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int run(int runs, std::size_t length, const std::string& binary) {
    SessionOptions options;
    options.x11 = false;
    options.mutterMonitors = {"1280x800"};
    std::string error;
    auto session = DesktopSession::start(options, &error);
    if (!session) {
        std::printf("cannot start the session: %s\n", error.c_str());
        return 1;
    }
    auto env = session->environment();
    auto actuate = ActuateProcess::start(env, &error, binary);
    env.insert(env.end(), {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland", "ORV_FIXTURE_FULLSCREEN=1",
                           "ORV_FIXTURE_TEXT_ONLY=1"});
    auto fixture = actuate ? InputFixture::start(env, &error) : nullptr;
    if (!fixture) {
        std::printf("cannot start: %s\n", error.c_str());
        return 1;
    }
    // Mutter places the full-screen window a moment after it painted: click the entry
    // until it takes the focus (bounded).
    const auto [x, y] = fixture->centre("entry");
    bool focused = false;
    for (int attempt = 0; attempt < 10 && !focused; ++attempt) {
        actuate->send(command("click", {{"x", x}, {"y", y}}));
        focused = fixture
                      ->waitFor([](const Json& e) { return e["event"] == "focus"; },
                                std::chrono::seconds(2))
                      .has_value();
    }
    if (!focused) {
        std::printf("the entry never took the focus\n");
        return 1;
    }
    // What the clipboard holds before (orv-actuate puts it back after every paste).
    // The fixture's answer to "clipboard" comes after it handled "hold" and sent its
    // request to Mutter; a key that reaches the fixture after that has gone through
    // Mutter's loop, which took the request in on the way ("a", then BackSpace). So the
    // first run does not race the copy.
    auto textIs = [&](const char* text) {
        return fixture
            ->waitFor([&](const Json& e) { return e["event"] == "text" && e["text"] == text; })
            .has_value();
    };
    if (std::getenv("ORV_BENCH_CLIPBOARD")) {
        fixture->ask(std::string("hold ") + std::getenv("ORV_BENCH_CLIPBOARD"));
        fixture->ask("clipboard");
        const bool copied =
            fixture->waitFor([](const Json& e) { return e["event"] == "clipboard"; }) &&
            actuate->send(command("key", {{"keycode", 0x00}})) && textIs("a") &&
            actuate->send(command("key", {{"keycode", 0x33}})) && textIs("");
        if (!copied) {
            std::printf("the fixture's copy was not seen through\n");
            return 1;
        }
    }
    const std::string text = cycled(
        "日本語のテキストを入力します。Привет, мир! Ωμέγα ✓ 😀 🎉 — «naïve» café, "
        "Grüße, ½ € ñ ß. 東京は大きな都市です。한국어 텍스트 ありがとう",
        length);
    std::vector<double> command_, arrived;
    int exact = 0, notEmptied = 0;
    for (int r = 0; r < runs; ++r) {
        // Control+A, BackSpace: the entry empty again. Now and then Control+A selected
        // nothing (BackSpace took one character): that is tried again, and a run whose
        // entry could not be emptied is not measured.
        bool empty = r == 0;
        for (int attempt = 0; attempt < 3 && !empty; ++attempt) {
            actuate->send(command("key", {{"keycode", 0}, {"flags", 0x40000}}));
            actuate->send(command("key", {{"keycode", 0x33}}));
            empty =
                fixture
                    ->waitFor([](const Json& e) { return e["event"] == "text" && e["text"] == ""; },
                              std::chrono::seconds(2))
                    .has_value();
        }
        if (!empty) {
            std::printf("  run %d: the entry could not be emptied, not measured\n", r + 1);
            ++notEmptied;
            continue;
        }
        const auto t0 = Clock::now();
        actuate->send(command("type", {{"text", text}}));
        const auto t1 = Clock::now();
        const auto whole = fixture->waitFor(
            [&](const Json& e) { return e["event"] == "text" && e["text"] == text; },
            std::chrono::seconds(10));
        const auto t2 = Clock::now();
        command_.push_back(millis(t1 - t0));
        if (whole) {
            ++exact;
            arrived.push_back(millis(t2 - t0));
        }
        std::string last;
        for (const Json& e : fixture->seen) {
            if (e["event"] == "text") {
                last = e["text"];
            }
        }
        std::printf(
            "  run %d: command %.1f ms, %s\n", r + 1, millis(t1 - t0),
            whole ? ("arrived exactly after " + std::to_string(millis(t2 - t0)) + " ms").c_str()
                  : ("not exact within 10 s: " + whereTheyDiffer(text, last)).c_str());
    }
    std::printf(
        "typing %zu characters on Mutter: command median %.1f ms, arrived median %.1f ms "
        "(of the exact runs), exact %d/%d (target: all exact, <= 100 ms)%s\n",
        length, median(command_), median(arrived), exact, runs - notEmptied,
        notEmptied ? (", " + std::to_string(notEmptied) + " run(s) not measured").c_str() : "");
    return notEmptied == runs ? 1 : 0;  // nothing measured
}

}  // namespace orv::testing

int main(int argc, char** argv) {
    int runs = 5;
    std::size_t length = 160;
    std::string binary;  // the one this build made
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--length") == 0) {
            length = std::size_t(std::max(1, std::atoi(argv[i + 1])));
        } else if (std::strcmp(argv[i], "--actuate") == 0) {
            binary = argv[i + 1];
        }
    }
    return orv::testing::run(runs, length, binary);
}
