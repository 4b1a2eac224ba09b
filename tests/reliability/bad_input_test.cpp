// Bad input through the real programs, as tables: lines of 10 MB, invalid UTF-8, NUL
// bytes, nesting 100,000 deep, numbers at and beyond the 64-bit limits, and 10,000
// commands in one write. Each case runs a fresh process that must answer exactly the
// replies listed, in order, then the closing command that proves it still reads, and
// exit with status 0 at the end of its input.
//
// Memory: the peak resident set of every run stays below kBaseKiB plus kPerInputByte
// times the longest input line. A program holds a line, its parsed form and the reply
// built from it at the same time, and ICU works on UTF-16 copies, so a peak of about ten
// times the line is expected for a line echoed back; the bound leaves room for that and
// for the libraries' own start-up memory.
//
// Sanitizers add shadow memory and red zones, so there the peaks are printed and not
// checked.
//
// orv-actuate runs without DISPLAY and without a session bus; orv-listen runs with an
// empty runtime folder, so that no PipeWire daemon is reachable and "probe" answers
// "denied".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/json_line.h"
#include "tests/harness/child_process.h"
#include "tests/harness/process_status.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORV_UNDER_SANITIZER 1
#endif
#endif

namespace orv::reliability {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kTenMiB = 10 * 1024 * 1024;
constexpr std::size_t kDeep = 100000;
constexpr long kBaseKiB = 64 * 1024;
constexpr long kPerInputByte = 16;
// Far above what any case needs; reaching it means the program hangs.
constexpr auto kRunLimit = 180s;

// A run to the end, and the child's peak resident set (VmHWM) in KiB, -1 when not read.
struct ProgramRun : orv::testing::ChildRun {
    long peakKiB = -1;
};

// Runs `argv` (argv[0] a path) with exactly `env` as a host that writes everything at
// once would. Standard input is closed once a whole line of output containing
// `lastReply` has arrived, after reading the peak memory while the child waits for more
// input. (wait4's ru_maxrss would not do: it counts the memory of this test process
// that the child had between fork and exec.)
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& input, const std::string& lastReply,
                      std::chrono::seconds limit) {
    ProgramRun run;
    auto child = orv::testing::spawn(argv, env);
    if (!child) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    orv::testing::RunOptions options;
    options.input = input;
    options.limit = limit;
    options.closeInputWhen = [&](const orv::testing::ChildProcess& c) {
        if (!orv::testing::hasLineWith(c.out, lastReply)) {
            return false;
        }
        run.peakKiB = peakResidentKiB(c.pid);
        return true;
    };
    static_cast<orv::testing::ChildRun&>(run) = orv::testing::runToEnd(*child, options);
    return run;
}

struct Case {
    std::string name;
    std::string input;          // whole lines, each with its line feed
    std::vector<Json> replies;  // what the program answers to them, in order
    int diagnostics = 0;        // orv-listen: "ignoring unparseable stdin line" lines
};

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        s += piece;
    }
    return s;
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close,
                   std::size_t depth) {
    return repeat(open, depth) + std::string(inner) + repeat(close, depth);
}

std::size_t longestLine(const std::string& input) {
    std::size_t longest = 0, start = 0;
    while (start < input.size()) {
        std::size_t lf = input.find('\n', start);
        if (lf == std::string::npos) {
            lf = input.size();
        }
        longest = std::max(longest, lf - start);
        start = lf + 1;
    }
    return longest;
}

std::string binaryLine(std::string_view bytes) {
    return std::string(bytes) + "\n";
}

// Inputs both programs get; `command` is the name of a command that takes no fields and
// answers with `ok` ("ping" or "probe").
struct Shared {
    std::string tenMiBText = repeat("x", kTenMiB) + "\n";
    std::string tenMiBSpaces = repeat(" ", kTenMiB) + "\n";
    std::string tenMiBName = repeat("n", kTenMiB);
    std::string tenMiBPad = repeat("p", kTenMiB);
    std::vector<std::string> invalidUtf8 = {
        binaryLine("{\"cmd\":\"pi\xffng\",\"id\":1}"),          // a byte that is never UTF-8
        binaryLine("{\"cmd\":\"\xc0\xaf\",\"id\":1}"),          // overlong encoding of '/'
        binaryLine("{\"cmd\":\"\xed\xa0\x80\",\"id\":1}"),      // an encoded surrogate
        binaryLine("{\"cmd\":\"\xf4\x90\x80\x80\",\"id\":1}"),  // beyond U+10FFFF
        binaryLine("{\"cmd\":\"\xe2\x82\",\"id\":1}"),          // a cut sequence
        binaryLine("\x80{\"cmd\":\"x\",\"id\":1}"),             // a lone continuation byte
    };
    // Escaped lone surrogates are no invalid UTF-8: they read as U+FFFD and are answered.
    std::string loneSurrogates =
        "{\"cmd\":\"\\ud800\",\"id\":1}\n{\"cmd\":\"x\\udfff\\ud800y\",\"id\":2}\n";
    std::string fffd = "\xef\xbf\xbd";
    std::vector<std::string> nulBytes = {
        binaryLine(std::string_view("{\"cmd\":\"x\",\"id\":1}\0", 19)),
        binaryLine(std::string_view("{\"cmd\":\"x\",\"id\":1}\0garbage", 26)),
        binaryLine(std::string_view("\0{\"cmd\":\"x\",\"id\":1}", 19)),
        binaryLine(std::string_view("{\"cmd\":\"x\0\",\"id\":1}", 19)),
        binaryLine(std::string_view("\0", 1)),
    };
};

const Shared& shared() {
    static const Shared s;
    return s;
}

std::string concat(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
        s += l;
    }
    return s;
}

struct Program {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<Json> prologue;  // what it writes before any reply
    Json closing;                // the last command of every case
    Json closingReply;
};

void runCase(const Program& program, const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string input = c.input + program.closing.dump() + "\n";
    const ProgramRun run =
        runProgram(program.argv, program.env, input, program.closingReply.dump(), kRunLimit);
    ASSERT_FALSE(run.timedOut) << "no end within the time limit";
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 0);

    std::vector<Json> expected = program.prologue;
    expected.insert(expected.end(), c.replies.begin(), c.replies.end());
    expected.push_back(program.closingReply);
    const std::vector<std::string> got = orv::testing::splitLines(run.output);
    ASSERT_EQ(got.size(), expected.size()) << "replies: " << got.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::optional<Json> reply = parseObject(got[i]);
        ASSERT_TRUE(reply) << "line " << i << " is not one JSON object";
        if (*reply != expected[i]) {
            ADD_FAILURE() << "line " << i << ": " << got[i].substr(0, 300) << "\n   expected "
                          << expected[i].dump().substr(0, 300);
            break;
        }
    }

    int diagnostics = 0;
    for (const std::string& line : orv::testing::splitLines(run.errors)) {
        diagnostics += line == "[orv-listen] ignoring unparseable stdin line";
    }
    EXPECT_EQ(diagnostics, c.diagnostics) << run.errors.substr(0, 500);

    const long bound = kBaseKiB + kPerInputByte * static_cast<long>(longestLine(input)) / 1024;
    EXPECT_GT(run.peakKiB, 0) << "peak memory not read";
#ifndef ORV_UNDER_SANITIZER
    EXPECT_LE(run.peakKiB, bound) << "peak resident memory in KiB";
#endif
    std::cout << "[ peak     ] " << c.name << ": " << run.peakKiB << " KiB (bound " << bound
              << ")\n";
}

// ---- orv-actuate ----------------------------------------------------------------------

Json actuateReply(std::int64_t id, Json fields = Json::object()) {
    Json reply = {{"id", id}, {"ok", true}};
    reply.update(fields);
    return reply;
}

Json unknownCommand(std::int64_t id, const std::string& name) {
    return {{"id", id}, {"ok", false}, {"error", "unknown cmd " + name}};
}

Json point(double x, double y) {
    return {{"x", x}, {"y", y}};
}

std::vector<Case> actuateCases() {
    const Shared& s = shared();
    std::vector<Case> cases;
    cases.push_back({"10 MB of text that is not JSON", s.tenMiBText, {}});
    cases.push_back({"10 MB of spaces", s.tenMiBSpaces, {}});
    cases.push_back({"10 MB command name",
                     Json{{"cmd", s.tenMiBName}, {"id", 1}}.dump() + "\n",
                     {unknownCommand(1, s.tenMiBName)}});
    cases.push_back({"10 MB field nobody reads",
                     Json{{"cmd", "ping"}, {"id", 2}, {"pad", s.tenMiBPad}}.dump() + "\n",
                     {actuateReply(2)}});
    cases.push_back({"invalid UTF-8", concat(s.invalidUtf8), {}});
    cases.push_back({"escaped lone surrogates are answered",
                     s.loneSurrogates,
                     {unknownCommand(1, s.fffd), unknownCommand(2, "x" + s.fffd + s.fffd + "y")}});
    cases.push_back({"valid UTF-8 beyond ASCII is echoed",
                     "{\"cmd\":\"p\xc3\xafng \xe2\x98\x83 \xf0\x9d\x84\x9e\",\"id\":3}\n",
                     {unknownCommand(3, "p\xc3\xafng \xe2\x98\x83 \xf0\x9d\x84\x9e")}});
    cases.push_back({"NUL bytes", concat(s.nulBytes), {}});
    cases.push_back({"escaped NUL inside a string is a character",
                     "{\"cmd\":\"pi\\u0000ng\",\"id\":4}\n",
                     {unknownCommand(4, std::string("pi\0ng", 5))}});
    cases.push_back(
        {"nesting 100,000 deep",
         nested("[", "", "]", kDeep) + "\n" +
             "{\"cmd\":\"move\",\"id\":5,\"x\":" + nested("[", "1", "]", kDeep) + "}\n" +
             "{\"cmd\":\"ping\",\"id\":6,\"deep\":" + nested("{\"a\":", "1", "}", kDeep) + "}\n" +
             "{\"cmd\":\"ping\",\"id\":7,\"open\":" + repeat("[", kDeep) + "\n",
         {actuateReply(5, {{"requested", point(0, 0)}, {"observed", point(-1, -1)}}),
          actuateReply(6)}});

    // Identifiers: what fits a signed 64-bit integer is echoed, everything else is 0.
    const std::vector<std::pair<std::string, std::int64_t>> ids = {
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        // The reader takes an integer beyond 64 bits as the nearest double: -2^63 here.
        {"-9223372036854775809", INT64_MIN},
        {"18446744073709551615", 0},
        {"18446744073709551616", 0},
        {"1e19", 0},
        {"9223372036854775807.0", 0},                    // the nearest double is 2^63
        {"9223372036854774784.0", 9223372036854774784},  // 2^63 - 1024, exact
        {"-9223372036854775808.0", INT64_MIN},
        {"1e-400", 0},
        {"true", 0},
    };
    Case numbers{"numbers at and beyond the 64-bit limits", "", {}};
    for (const auto& [text, id] : ids) {
        numbers.input += "{\"cmd\":\"ping\",\"id\":" + text + "}\n";
        numbers.replies.push_back(actuateReply(id));
    }
    // A number beyond the double range is refused by the JSON reader: no reply.
    numbers.input += "{\"cmd\":\"ping\",\"id\":1e400}\n";
    numbers.input +=
        "{\"cmd\":\"move\",\"id\":8,\"x\":1.7976931348623157e308,\"y\":-1.7976931348623157e308}\n";
    numbers.replies.push_back(
        actuateReply(8, {{"requested", point(1.7976931348623157e308, -1.7976931348623157e308)},
                         {"observed", point(-1, -1)}}));
    numbers.input += "{\"cmd\":\"move\",\"id\":9,\"x\":18446744073709551616,\"y\":5e-324}\n";
    numbers.replies.push_back(actuateReply(
        9, {{"requested", point(18446744073709551616.0, 5e-324)}, {"observed", point(-1, -1)}}));
    numbers.input +=
        "{\"cmd\":\"click\",\"id\":10,\"count\":9223372036854775807,\"x\":-0.0}\n"
        "{\"cmd\":\"scroll\",\"id\":11,\"dx\":9223372036854775807,\"dy\":-9223372036854775808}\n"
        "{\"cmd\":\"key\",\"id\":12,\"keycode\":9223372036854775807,\"flags\":-1}\n"
        "{\"cmd\":\"key\",\"id\":13,\"keycode\":-9223372036854775808,\"flags\":"
        "9223372036854775807}\n";
    numbers.replies.push_back(
        actuateReply(10, {{"requested", point(0, 0)}, {"observed", point(-1, -1)}}));
    numbers.replies.push_back(actuateReply(11));
    numbers.replies.push_back(actuateReply(12));
    numbers.replies.push_back(actuateReply(13));
    cases.push_back(numbers);

    Case burst{"10,000 commands in one write", "", {}};
    for (std::int64_t i = 1; i <= 10000; ++i) {
        switch (i % 3) {
            case 0:
                burst.input += "{\"cmd\":\"ping\",\"id\":" + std::to_string(i) + "}\n";
                burst.replies.push_back(actuateReply(i));
                break;
            case 1:
                burst.input += "{\"cmd\":\"Ping\",\"id\":" + std::to_string(i) + "}\n";
                burst.replies.push_back(unknownCommand(i, "Ping"));
                break;
            default:
                burst.input += "{\"cmd\":\"move\",\"id\":" + std::to_string(i) +
                               ",\"x\":" + std::to_string(i) + "}\n";
                burst.replies.push_back(
                    actuateReply(i, {{"requested", point(static_cast<double>(i), 0)},
                                     {"observed", point(-1, -1)}}));
        }
    }
    cases.push_back(burst);

    cases.push_back({"line ends and text after the object",
                     "{\"cmd\":\"ping\",\"id\":14}\r\n"
                     "{\"cmd\":\"ping\",\"id\":15} {\"cmd\":\"ping\",\"id\":16}\n"
                     "{\"cmd\":\"ping\",\"id\":17}x\n"
                     "\r\n",
                     {actuateReply(14)}});
    return cases;
}

// gtest names: letters and digits only.
std::string testName(const std::string& text) {
    std::string name;
    bool upper = true;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

std::vector<std::string> caseNames(const std::vector<Case>& cases) {
    std::vector<std::string> names;
    for (const Case& c : cases) {
        names.push_back(c.name);
    }
    return names;
}

const Case& findCase(const std::vector<Case>& cases, const std::string& name) {
    return *std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; });
}

class ActuateBadInput : public ::testing::TestWithParam<std::string> {};

TEST_P(ActuateBadInput, AnswersExactlyWhatItShouldWithBoundedMemory) {
    Program program{{ORV_ACTUATE_BINARY},
                    {"PATH=/usr/bin:/bin"},
                    {Json{{"ready", true}}},
                    {{"cmd", "ping"}, {"id", 424242}},
                    actuateReply(424242)};
    runCase(program, findCase(actuateCases(), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ActuateBadInput, ::testing::ValuesIn(caseNames(actuateCases())),
                         [](const auto& info) { return testName(info.param); });

// ---- orv-listen -----------------------------------------------------------------------

Json listenReply(std::optional<std::int64_t> id, Json fields) {
    if (id) {
        fields["id"] = *id;
    }
    return fields;
}

Json denied(std::optional<std::int64_t> id) {
    return listenReply(id, {{"ok", true}, {"permission", "denied"}});
}

Json listenUnknown(std::optional<std::int64_t> id, const std::string& detail) {
    return listenReply(id, {{"ok", false}, {"error", "UNKNOWN_CMD"}, {"detail", detail}});
}

std::vector<Case> listenCases() {
    const Shared& s = shared();
    std::vector<Case> cases;
    cases.push_back({"10 MB of text that is not JSON", s.tenMiBText, {}, 1});
    cases.push_back({"10 MB of spaces", s.tenMiBSpaces, {}});
    // U+3000, an ideographic space: white space the reader trims.
    cases.push_back({"10 MB of Unicode spaces", repeat("\xe3\x80\x80", kTenMiB / 3) + "\n", {}});
    cases.push_back({"10 MB command name",
                     Json{{"cmd", s.tenMiBName}, {"id", 1}}.dump() + "\n",
                     {listenUnknown(1, s.tenMiBName)}});
    cases.push_back({"10 MB field nobody reads",
                     Json{{"cmd", "probe"}, {"id", 2}, {"pad", s.tenMiBPad}}.dump() + "\n",
                     {denied(2)}});
    cases.push_back(
        {"10 MB application identifier",
         Json{{"cmd", "start"}, {"id", 3}, {"bundleId", s.tenMiBName}}.dump() + "\n",
         {listenReply(3,
                      {{"ok", false}, {"error", "APP_NOT_RUNNING"}, {"detail", s.tenMiBName}})}});
    cases.push_back(
        {"invalid UTF-8", concat(s.invalidUtf8), {}, static_cast<int>(s.invalidUtf8.size())});
    cases.push_back({"NUL bytes", concat(s.nulBytes), {}, static_cast<int>(s.nulBytes.size())});
    cases.push_back({"escaped lone surrogates are answered",
                     s.loneSurrogates,
                     {listenUnknown(1, s.fffd), listenUnknown(2, "x" + s.fffd + s.fffd + "y")}});
    cases.push_back({"escaped NUL inside a string is a character",
                     "{\"cmd\":\"pr\\u0000obe\",\"id\":4}\n",
                     {listenUnknown(4, std::string("pr\0obe", 6))}});
    cases.push_back(
        {"nesting 100,000 deep",
         nested("[", "", "]", kDeep) + "\n" +
             "{\"cmd\":\"start\",\"id\":5,\"bundleId\":" + nested("[", "1", "]", kDeep) + "}\n" +
             "{\"cmd\":\"probe\",\"id\":6,\"deep\":" + nested("{\"a\":", "1", "}", kDeep) + "}\n" +
             "{\"cmd\":\"probe\",\"id\":7,\"open\":" + repeat("[", kDeep) + "\n",
         {listenReply(5, {{"ok", false}, {"error", "BUNDLE_ID_REQUIRED"}}), denied(6)},
         2});

    // Identifiers: what fits a signed 64-bit integer is echoed, anything else gives a
    // reply without "id".
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> ids = {
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        // The reader takes an integer beyond 64 bits as the nearest double: -2^63 here.
        {"-9223372036854775809", INT64_MIN},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"1e19", std::nullopt},
        {"9223372036854775807.0", std::nullopt},
        {"9223372036854774784.0", 9223372036854774784},
        {"-9223372036854775808.0", INT64_MIN},
        {"1e-400", 0},
        {"true", std::nullopt},
    };
    Case numbers{"numbers at and beyond the 64-bit limits", "", {}, 1};
    for (const auto& [text, id] : ids) {
        numbers.input += "{\"cmd\":\"Probe\",\"id\":" + text + "}\n";
        numbers.replies.push_back(listenUnknown(id, "Probe"));
    }
    // A number beyond the double range is refused by the JSON reader.
    numbers.input += "{\"cmd\":\"probe\",\"id\":1e400}\n";
    cases.push_back(numbers);

    Case burst{"10,000 commands in one write", "", {}};
    for (std::int64_t i = 1; i <= 10000; ++i) {
        const std::string id = std::to_string(i);
        if (i % 1000 == 0) {
            burst.input += "{\"cmd\":\"probe\",\"id\":" + id + "}\n";
            burst.replies.push_back(denied(i));
        } else if (i % 2 == 0) {
            burst.input += "{\"cmd\":\"start\",\"bundleId\":\"\",\"id\":" + id + "}\n";
            burst.replies.push_back(
                listenReply(i, {{"ok", false}, {"error", "BUNDLE_ID_REQUIRED"}}));
        } else {
            burst.input += "{\"cmd\":\"Stop\",\"id\":" + id + "}\n";
            burst.replies.push_back(listenUnknown(i, "Stop"));
        }
    }
    cases.push_back(burst);

    cases.push_back({"line ends and text after the object",
                     "{\"cmd\":\"probe\",\"id\":14}\r\n"
                     "{\"cmd\":\"probe\",\"id\":15} {\"cmd\":\"probe\",\"id\":16}\n"
                     "{\"cmd\":\"probe\",\"id\":17}x\n"
                     "\r\n",
                     {denied(14)},
                     2});
    return cases;
}

class ListenBadInput : public ::testing::TestWithParam<std::string> {};

TEST_P(ListenBadInput, AnswersExactlyWhatItShouldWithBoundedMemory) {
    // An empty runtime folder of its own: no audio daemon to reach.
    const std::filesystem::path runtime =
        std::filesystem::temp_directory_path() / ("orv-bad-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    Program program{
        {ORV_LISTEN_BINARY},
        {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + runtime.string()},
        {},
        {{"cmd", "probe"}, {"id", 424242}},
        denied(424242)};
    runCase(program, findCase(listenCases(), GetParam()));
    std::filesystem::remove_all(runtime);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListenBadInput, ::testing::ValuesIn(caseNames(listenCases())),
                         [](const auto& info) { return testName(info.param); });

}  // namespace
}  // namespace orv::reliability
