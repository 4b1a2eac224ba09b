#include "tests/actuate/x11/x11_test_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include "common/unicode.h"

namespace orv::testing {

namespace {

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

int spareKeycodeCount(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    int spare = -1;
    if (!xcb_connection_has_error(c)) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        auto* reply = xcb_get_keyboard_mapping_reply(
            c,
            xcb_get_keyboard_mapping(c, setup->min_keycode,
                                     setup->max_keycode - setup->min_keycode + 1),
            nullptr);
        if (reply) {
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
            const int per = reply->keysyms_per_keycode;
            const int count = xcb_get_keyboard_mapping_keysyms_length(reply) / per;
            spare = 0;
            for (int k = 0; k < count; ++k) {
                bool any = false;
                for (int i = 0; i < per; ++i) {
                    any = any || keysyms[k * per + i] != 0;
                }
                spare += any ? 0 : 1;
            }
            std::free(reply);
        }
    }
    xcb_disconnect(c);
    return spare;
}

int waitForSpareKeycodes(const std::string& display, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int spare = spareKeycodeCount(display);
    while (spare != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        spare = spareKeycodeCount(display);
    }
    return spare;
}

// 170 characters: the greeting, then characters the US keymap has (letters, digits,
// shifted punctuation) mixed with ones it lacks (Latin-1, other scripts, symbols,
// characters outside the Basic Multilingual Plane).
std::string mixedText() {
    std::string text = "héllo wörld ✓ 😀 日本 Ωμέγα";
    const char* pool[] = {"Grüße", " ",       "Ça",     "~",          "naïve", "{}", "café",  "½",
                          "€",     "ñ",       "ß",      "Ā",          "ő",     "🎉",  "abc",   "XYZ",
                          "123",   "#@!",     "Привет", "こんにちは", "→",     "∑",  "a+b=c", "(",
                          ")",     "العربية", "😀",      "\"q\"",      "ÿ",     "|"};
    std::size_t i = 0;
    while (graphemeCount(text) < 170 || toUtf16(text).size() < 170) {
        text += pool[i++ % std::size(pool)];
    }
    return text;
}

std::size_t codePointCount(const std::string& utf8) {
    return std::size_t(std::count_if(utf8.begin(), utf8.end(), [](char b) {
        return (static_cast<unsigned char>(b) & 0xc0) != 0x80;
    }));
}

// Where `got` first differs from `wanted`, with a few characters of each from there.
std::string whereTheyDiffer(const std::string& wanted, const std::string& got) {
    std::size_t at =
        std::mismatch(wanted.begin(), wanted.end(), got.begin(), got.end()).first - wanted.begin();
    while (at > 0 && (static_cast<unsigned char>(wanted[at]) & 0xc0) == 0x80) {
        --at;
    }
    return "of " + std::to_string(codePointCount(wanted)) + " characters, " +
           std::to_string(codePointCount(got)) + " arrived; from character " +
           std::to_string(codePointCount(wanted.substr(0, at))) + " on, wanted \"" +
           wanted.substr(at, 40) + "\", got \"" + got.substr(at, 40) + "\"";
}

Json command(const std::string& name, Json fields) {
    fields["cmd"] = name;
    return fields;
}

std::unique_ptr<ActuateProcess> ActuateProcess::start(const std::vector<std::string>& env,
                                                      std::string* error,
                                                      const std::string& binary) {
    auto process = std::make_unique<ActuateProcess>();
    process->child_ = spawn({binary.empty() ? std::string(ORV_ACTUATE_BINARY) : binary}, env);
    if (!process->child_) {
        *error = "orv-actuate did not start";
        return nullptr;
    }
    const auto line = readLine(process->child_->stdoutFd, kReplyTimeout);
    const auto ready = line ? parseObject(*line) : std::nullopt;
    if (!ready || ready->value("ready", false) != true) {
        *error = "orv-actuate wrote no ready line: " + line.value_or("(nothing)");
        return nullptr;
    }
    return process;
}

std::optional<Json> ActuateProcess::send(const Json& cmd, std::chrono::milliseconds timeout) {
    if (!writeAll(child_->stdinFd, cmd.dump() + "\n")) {
        return std::nullopt;
    }
    const auto line = readLine(child_->stdoutFd, timeout);
    return line ? parseObject(*line) : std::nullopt;
}

std::optional<int> ActuateProcess::finish() {
    ::close(child_->stdinFd);
    child_->stdinFd = -1;
    int status = 0;
    if (!child_->waitExit(kReplyTimeout, &status)) {
        return std::nullopt;
    }
    return status;
}

std::unique_ptr<InputFixture> InputFixture::start(const std::vector<std::string>& env,
                                                  std::string* error) {
    auto fixture = std::make_unique<InputFixture>();
    fixture->child_ = spawn({"/usr/bin/python3", ORV_INPUT_FIXTURE, "40", "40"}, env);
    if (!fixture->child_) {
        *error = "the input fixture did not start";
        return nullptr;
    }
    const auto ready = fixture->waitFor([](const Json& e) { return e["event"] == "ready"; });
    if (!ready) {
        *error = "the input fixture never showed its window";
        return nullptr;
    }
    fixture->ready = *ready;
    return fixture;
}

bool InputFixture::ask(const std::string& line) {
    return writeAll(child_->stdinFd, line + "\n");
}

std::optional<Json> InputFixture::waitFor(const std::function<bool(const Json&)>& match,
                                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        const auto line = readLine(child_->stdoutFd, left);
        if (!line) {
            return std::nullopt;
        }
        if (auto event = parseObject(*line)) {
            seen.push_back(*event);
            if (match(*event)) {
                return event;
            }
        }
    }
}

std::optional<Json> InputFixture::waitForSeen(const std::function<bool(const Json&)>& match) {
    for (const Json& event : seen) {
        if (match(event)) {
            return event;
        }
    }
    return waitFor(match);
}

std::optional<Json> InputFixture::waitForEvent(const std::string& name) {
    return waitForSeen([&](const Json& e) { return e["event"] == name; });
}

std::pair<double, double> InputFixture::centre(const std::string& widget) const {
    const Json& r = ready.at(widget);
    return {r["x"].get<double>() + r["w"].get<double>() / 2,
            r["y"].get<double>() + r["h"].get<double>() / 2};
}

std::unique_ptr<TypingEntry> TypingEntry::start(int gtkVersion, const std::vector<std::string>& env,
                                                std::string* error) {
    auto entry = std::make_unique<TypingEntry>();
    auto childEnv = env;
    childEnv.push_back("GDK_BACKEND=x11");
    childEnv.push_back("NO_AT_BRIDGE=1");
    entry->child_ =
        spawn({"/usr/bin/python3", ORV_TYPING_ENTRY, std::to_string(gtkVersion)}, childEnv);
    if (!entry->child_) {
        *error = "the typing entry did not start";
        return nullptr;
    }
    const auto ready = entry->next("ready", kEventTimeout);
    if (!ready || !(*ready)["xid"].is_number_unsigned()) {
        *error = "the GTK " + std::to_string(gtkVersion) + " typing entry never showed its window";
        return nullptr;
    }
    entry->xid_ = (*ready)["xid"];
    return entry;
}

std::optional<Json> TypingEntry::next(const std::string& event, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto line = left.count() > 0 ? readLine(child_->stdoutFd, left) : std::nullopt;
        if (!line) {
            return std::nullopt;
        }
        auto parsed = parseObject(*line);
        if (!parsed) {
            continue;
        }
        focused_ = focused_ || (*parsed)["event"] == "focus";
        if ((*parsed)["event"] == event) {
            return parsed;
        }
    }
}

std::optional<std::pair<double, double>> TypingEntry::centre(const std::string& display) const {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::optional<std::pair<double, double>> centre;
    if (!xcb_connection_has_error(c)) {
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, xid_), nullptr);
        auto* origin =
            geometry ? xcb_translate_coordinates_reply(
                           c, xcb_translate_coordinates(c, xid_, geometry->root, 0, 0), nullptr)
                     : nullptr;
        if (origin) {
            centre = {origin->dst_x + geometry->width / 2.0,
                      origin->dst_y + geometry->height / 2.0};
        }
        std::free(origin);
        std::free(geometry);
    }
    xcb_disconnect(c);
    return centre;
}

bool TypingEntry::expect(std::size_t count) {
    return writeAll(child_->stdinFd, "expect " + std::to_string(count) + "\n");
}

std::optional<TypingEntry::TextReport> TypingEntry::nextReport(std::chrono::milliseconds timeout) {
    const auto event = next("text", timeout);
    if (!event || !(*event)["text"].is_string()) {
        return std::nullopt;
    }
    TextReport report{(*event)["text"].get<std::string>(), std::nullopt};
    if (event->value("quiet", false) && (*event)["at"].is_number()) {
        // The fixture's clock is CLOCK_MONOTONIC, as steady_clock's on Linux.
        report.quietAt = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>((*event)["at"].get<double>())));
    }
    return report;
}

std::optional<std::string> TypingEntry::nextText(std::chrono::milliseconds timeout) {
    auto report = nextReport(timeout);
    return report ? std::optional(std::move(report->text)) : std::nullopt;
}

bool TypingEntry::waitForFocus() {
    return focused_ || next("focus", kEventTimeout).has_value();
}

std::string mixedScriptText(std::size_t count) {
    // Each pool is one script; its characters lie outside a US keymap, except the
    // Latin one's, which the keymap types with its own keys.
    static const std::u32string pools[] = {
        U"the quick brown fox jumps over lazy dog THE QUICK 0123456789 ,.;:!?-+=()",
        U"αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩάέήίόύώ",
        U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ",
        U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほアイウエオカキクケコ",
        U"日本語東京大都市中国人学生先生時間今年明後電車会社",
        U"한국어텍스트안녕하세요감사합니다사랑",
        U"😀🎉✓→∑½€ñßçüöäéèêñÿœøåÆ—«»😺🚀🌍",
    };
    std::u32string text;
    std::uint32_t state = 12345;
    auto random = [&state](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    };
    while (text.size() < count) {
        const std::u32string& pool = pools[random(std::size(pools))];
        const std::uint32_t length = 1 + random(6);
        for (std::uint32_t i = 0; i < length && text.size() < count; ++i) {
            text.push_back(pool[random(std::uint32_t(pool.size()))]);
        }
        if (text.size() < count) {
            text.push_back(U' ');
        }
    }
    std::u16string units;
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            units.push_back(char16_t(0xd800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
        } else {
            units.push_back(char16_t(c));
        }
    }
    return toUtf8(units);
}

std::string lastEntryText(const InputFixture& fixture) {
    std::string last;
    for (const Json& e : fixture.seen) {
        if (e["event"] == "text") {
            last = e["text"];
        }
    }
    return last;
}

}  // namespace orv::testing
