// orv-actuate benchmarks on a private X server, each side by side with a peer in the
// same run:
// - per-command overhead: "ping" round trips through orv-actuate's pipes against a
//   process that only echoes lines, median and 99th percentile;
// - typing 40, 160, 640 and 2000 characters of Greek and of mixed scripts into a GTK 3
//   entry with "type", against xdotool's `type` on the same server: time until the
//   command returned, time until the application held the whole text, how much of the
//   text arrived and how many runs were exact, and how many keymap change notices
//   (MappingNotify) every client got per text; the machine's load is printed with them.
//   With --baseline, another build's orv-actuate types the same texts in the same rounds.
//
// Usage: actuate_bench [--pings N] [--runs N] [--lengths 40,160,...] [--text Greek|mixed]
//                      [--baseline PATH-TO-ORV-ACTUATE]
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "common/json_line.h"
#include "common/unicode.h"
#include "tests/actuate/x11/x11_test_session.h"
#include "tests/harness/process_status.h"

namespace {

using orv::Json;
using Clock = std::chrono::steady_clock;
using namespace orv::testing;
using orv::reliability::cpuSeconds;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}
double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Percentiles {
    double median = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        return {};
    }
    return {values[values.size() / 2],
            values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

bool writeLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    return ::write(fd, text.data(), text.size()) == ssize_t(text.size());
}

// The first `count` code points of `text`.
std::u32string codePointsOf(const std::string& text) {
    std::u32string out;
    const std::u16string units = orv::toUtf16(text);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < units.size()) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        }
        out.push_back(c);
    }
    return out;
}

std::string firstCodePoints(const std::string& text, std::size_t count) {
    std::u32string cps = codePointsOf(text);
    cps.resize(std::min(cps.size(), count));
    std::u16string units;
    for (char32_t c : cps) {
        if (c >= 0x10000) {
            units.push_back(char16_t(0xd800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
        } else {
            units.push_back(char16_t(c));
        }
    }
    return orv::toUtf8(units);
}

// The share of the wanted characters that arrived in order (longest common
// subsequence over the wanted length).
double correctShare(const std::string& wanted, const std::string& got) {
    const std::u32string a = codePointsOf(wanted), b = codePointsOf(got);
    std::vector<std::size_t> row(b.size() + 1, 0), prev(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
        }
        std::swap(row, prev);
    }
    return a.empty() ? 1.0 : double(prev[b.size()]) / double(a.size());
}

struct TypingRun {
    double commandMs = 0;  // until the typing command returned
    double arrivedMs = 0;  // until the application held the whole text (or went quiet)
    double correct = 0;    // share of characters that arrived
    bool exact = false;
    int keymapNotices = 0;  // MappingNotify events one client got for the text
    double entryCpuMs = 0;  // CPU time the entry's process spent until the text arrived
};

// A client of its own that only counts the keymap change notices the server sends to
// every client: each one makes a GTK client fetch the keymap again.
class KeymapNotices {
  public:
    explicit KeymapNotices(const std::string& display)
        : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~KeymapNotices() { xcb_disconnect(c_); }
    KeymapNotices(const KeymapNotices&) = delete;
    KeymapNotices& operator=(const KeymapNotices&) = delete;

    // The notices that came since the last call, once the server has handled every
    // request sent before this one (a round trip).
    int take() {
        if (xcb_connection_has_error(c_)) {
            return -1;
        }
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        int count = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            count += (event->response_type & 0x7f) == XCB_MAPPING_NOTIFY ? 1 : 0;
            std::free(event);
        }
        return count;
    }

  private:
    xcb_connection_t* c_;
};

class Bench {
  public:
    bool start(const std::string& baseline, std::string* error) {
        session_ = DesktopSession::start({.dbus = false}, error);
        if (!session_) {
            return false;
        }
        env_ = session_->environment();
        spare_ = spareKeycodeCount(session_->display());
        notices_ = std::make_unique<KeymapNotices>(session_->display());
        actuate_ = ActuateProcess::start(env_, error);
        if (actuate_ && !baseline.empty()) {
            baseline_ = ActuateProcess::start(env_, error, baseline);
            return baseline_ != nullptr;
        }
        return actuate_ != nullptr;
    }

    bool hasBaseline() const { return baseline_ != nullptr; }

    void pings(int count) {
        auto echo = spawn({ORV_LINE_ECHO_BINARY}, env_);
        if (!echo) {
            std::printf("line echo did not start\n");
            return;
        }
        std::vector<double> actuateTimes, echoTimes;
        const std::string pingLine = command("ping").dump();
        // Both sides get the same bytes and are read the same way, in small interleaved
        // rounds so that both see the same machine.
        auto roundTrip = [&](int in, int out) {
            const auto t0 = Clock::now();
            writeLine(in, pingLine);
            readLine(out, kReplyTimeout);
            return micros(Clock::now() - t0);
        };
        const int rounds = std::max(1, count / 20);
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < 20; ++i) {
                actuateTimes.push_back(roundTrip(actuate_->stdinFd(), actuate_->stdoutFd()));
            }
            for (int i = 0; i < 20; ++i) {
                echoTimes.push_back(roundTrip(echo->stdinFd, echo->stdoutFd));
            }
        }
        const Percentiles a = percentiles(actuateTimes), e = percentiles(echoTimes);
        std::printf("ping round trip (%zu each)\n", actuateTimes.size());
        std::printf("  %-12s median %8.1f us   p99 %8.1f us\n", "orv-actuate", a.median, a.p99);
        std::printf("  %-12s median %8.1f us   p99 %8.1f us\n", "line echo", e.median, e.p99);
        std::printf("  ratio        median %8.2f x    p99 %8.2f x   (target <= 3 x)\n",
                    a.median / e.median, a.p99 / e.p99);
    }

    bool startFixture(std::string* error) {
        entry_ = TypingEntry::start(3, env_, error);
        if (!entry_) {
            return false;
        }
        const auto centre = entry_->centre(session_->display());
        if (!centre) {
            *error = "the entry's window has no place on the screen";
            return false;
        }
        actuate_->send(command("click", {{"x", centre->first}, {"y", centre->second}}));
        if (!entry_->waitForFocus()) {
            *error = "the entry never got the focus";
            return false;
        }
        return true;
    }

    TypingRun typeWithActuate(const std::string& text, bool baseline = false) {
        clearEntry();
        entry_->expect(codePointsOf(text).size());
        // Each typist starts from a keymap with every spare keycode free.
        waitForSpareKeycodes(session_->display(), spare_);
        ActuateProcess& typist = baseline ? *baseline_ : *actuate_;
        notices_->take();
        entryCpu_ = cpuSeconds(entry_->pid());
        const auto t0 = Clock::now();
        typist.send(command("type", {{"text", text}}));
        const auto t1 = Clock::now();
        return finish(text, t0, t1);
    }

    TypingRun typeWithXdotool(const std::string& text) {
        clearEntry();
        entry_->expect(codePointsOf(text).size());
        // The peer gets every spare keycode: ours are given back first.
        waitForSpareKeycodes(session_->display(), spare_);
        notices_->take();
        entryCpu_ = cpuSeconds(entry_->pid());
        const auto t0 = Clock::now();
        auto child = spawn({"xdotool", "type", "--", text}, env_, false);
        int status = 0;
        if (child) {
            child->waitExit(std::chrono::seconds(120), &status);
        }
        const auto t1 = Clock::now();
        return finish(text, t0, t1);
    }

  private:
    void clearEntry() {
        if (text_.empty()) {
            return;
        }
        actuate_->send(command("key", {{"keycode", 0}, {"flags", 0x40000}}));  // Control+A
        actuate_->send(command("key", {{"keycode", 0x33}}));                   // BackSpace
        while (const auto report = entry_->nextText()) {
            if (report->empty()) {
                break;
            }
        }
        text_.clear();
    }

    // Waits for the whole text. The entry reports once it holds the text's length, or
    // when it fell quiet: a typist that loses characters never gets to the length, so
    // the wait also ends with the first quiet report made after the typist returned.
    TypingRun finish(const std::string& text, Clock::time_point t0, Clock::time_point t1) {
        Clock::time_point last = t1;
        while (const auto report = entry_->nextReport(std::chrono::seconds(60))) {
            text_ = report->text;
            if (!report->quietAt) {
                last = Clock::now();
                break;
            }
            if (*report->quietAt > t1) {
                last = *report->quietAt - std::chrono::milliseconds(300);  // the quiet wait
                break;
            }
        }
        return {millis(t1 - t0), millis(last - t0), correctShare(text, text_),
                text_ == text,   notices_->take(),  (cpuSeconds(entry_->pid()) - entryCpu_) * 1000};
    }

    std::unique_ptr<DesktopSession> session_;
    std::vector<std::string> env_;
    std::unique_ptr<ActuateProcess> actuate_;
    std::unique_ptr<ActuateProcess> baseline_;
    std::unique_ptr<TypingEntry> entry_;
    std::unique_ptr<KeymapNotices> notices_;
    std::string text_;
    double entryCpu_ = 0;
    int spare_ = 0;
};

void report(const char* who, const std::vector<TypingRun>& runs) {
    std::vector<double> command, arrived, correct, notices, cpu;
    int exact = 0;
    for (const auto& r : runs) {
        notices.push_back(r.keymapNotices);
        cpu.push_back(r.entryCpuMs);
        command.push_back(r.commandMs);
        arrived.push_back(r.arrivedMs);
        correct.push_back(r.correct * 100);
        exact += r.exact ? 1 : 0;
    }
    std::printf(
        "  %-12s command %8.1f ms   arrived %8.1f ms   correct %6.1f %% (min %5.1f %%)"
        "   exact %d/%zu   keymap notices %.0f   entry CPU %.0f ms\n",
        who, percentiles(command).median, percentiles(arrived).median, percentiles(correct).median,
        *std::min_element(correct.begin(), correct.end()), exact, runs.size(),
        percentiles(notices).median, percentiles(cpu).median);
}

double medianArrived(const std::vector<TypingRun>& runs) {
    std::vector<double> arrived;
    for (const auto& r : runs) {
        arrived.push_back(r.arrivedMs);
    }
    return percentiles(arrived).median;
}

// `text` repeated and cut to `count` code points.
std::string cycled(const std::string& text, std::size_t count) {
    std::string repeated;
    while (codePointsOf(repeated).size() < count) {
        repeated += text;
    }
    return firstCodePoints(repeated, count);
}

// Distinct characters of `text` beyond printable ASCII.
std::size_t foreignCharacters(const std::string& text) {
    std::u32string cps = codePointsOf(text);
    std::sort(cps.begin(), cps.end());
    cps.erase(std::unique(cps.begin(), cps.end()), cps.end());
    return std::size_t(std::count_if(cps.begin(), cps.end(), [](char32_t c) { return c > 0x7e; }));
}

// The 1, 5 and 15 minute load averages.
std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    double a = 0, b = 0, c = 0;
    const bool read = f && std::fscanf(f, "%lf %lf %lf", &a, &b, &c) == 3;
    if (f) {
        std::fclose(f);
    }
    char line[64];
    std::snprintf(line, sizeof line, "%.2f %.2f %.2f", a, b, c);
    return read ? line : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    int pings = 4000, runs = 3;
    std::vector<std::size_t> lengths = {40, 160, 640, 2000};
    std::string only;  // one text by the first word of its name, or both
    std::string baseline;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pings") == 0) {
            pings = std::max(20, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--lengths") == 0) {
            lengths.clear();
            for (const char* p = argv[i + 1]; *p;) {
                char* end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p) {
                    break;
                }
                if (n > 0) {
                    lengths.push_back(std::size_t(n));
                }
                p = *end == ',' ? end + 1 : end;
            }
        } else if (std::strcmp(argv[i], "--text") == 0) {
            only = argv[i + 1];
        } else if (std::strcmp(argv[i], "--baseline") == 0) {
            baseline = argv[i + 1];
        }
    }
    Bench bench;
    std::string error;
    if (!bench.start(baseline, &error)) {
        std::printf("cannot start: %s\n", error.c_str());
        return 1;
    }
    bench.pings(pings);
    if (!bench.startFixture(&error)) {
        std::printf("cannot start the input fixture: %s\n", error.c_str());
        return 1;
    }
    struct Text {
        const char* name;
        std::string base;
    };
    const Text texts[] = {
        {"Greek prose",
         "Η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο. Ξεσκεπάζω την "
         "ψυχοφθόρα βδελυγμία, είπε ο Φώτης, και όλοι γέλασαν δυνατά στην "
         "πλατεία του χωριού μας σήμερα. "},
        {"mixed scripts",
         "日本語のテキストを入力します。Привет, мир! Ωμέγα ✓ 😀 🎉 — «naïve» "
         "café, Grüße, ½ € ñ ß. 東京は大きな都市です。Съешь же ещё этих мягких "
         "французских булок, да выпей чаю. 한국어 텍스트 ありがとう!!!!!! "},
    };
    std::printf("typing into a GTK 3 entry, %d runs each, medians; load %s (%ld cores)\n", runs,
                loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    for (const Text& t : texts) {
        if (!only.empty() && std::strncmp(t.name, only.c_str(), only.size()) != 0) {
            continue;
        }
        for (const std::size_t length : lengths) {
            const std::string text = cycled(t.base, length);
            std::vector<TypingRun> ours, before, peer;
            for (int r = 0; r < runs; ++r) {
                ours.push_back(bench.typeWithActuate(text));
                if (bench.hasBaseline()) {
                    before.push_back(bench.typeWithActuate(text, true));
                }
                peer.push_back(bench.typeWithXdotool(text));
            }
            std::printf("type %zu characters of %s (%zu distinct not in the US keymap)\n", length,
                        t.name, foreignCharacters(text));
            report("orv-actuate", ours);
            if (!before.empty()) {
                report("baseline", before);
            }
            report("xdotool", peer);
            std::printf("  speed-up     %8.1f x until the text arrived\n",
                        medianArrived(peer) / medianArrived(ours));
            if (!before.empty()) {
                std::printf("  baseline     %8.1f x until the text arrived\n",
                            medianArrived(peer) / medianArrived(before));
            }
        }
    }
    std::printf("load at the end %s\n", loadAverage().c_str());
    return 0;
}
