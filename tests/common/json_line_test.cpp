#include "common/json_line.h"

#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(ParseObject, AcceptsOnlyObjects) {
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {R"({"cmd":"probe"})", true},
        {R"(  {"a":1}  )", true},
        {"{}", true},
        {"[1,2]", false},
        {"42", false},
        {"\"x\"", false},
        {"null", false},
        {"not json", false},
        {R"({"a":1} {"b":2})", false},
        {R"({"a":1} x)", false},
        {"", false},
        {"{\"a\":\"\xC3\x28\"}", false},  // invalid UTF-8 inside a string
        {"{\"a\":\"\xF0\x9F\x98\x80\"}", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseObject(c.text).has_value(), c.accepted) << c.text;
    }
}

// Escaped surrogates: a high-low pair is one character; any half on its own reads as
// U+FFFD ("\xEF\xBF\xBD" in UTF-8), wherever it stands in the string and in either letter
// case; an escaped backslash before "ud800" is a backslash and the text "ud800". Raw bytes
// that are not UTF-8 stay invalid.
TEST(ParseObject, LoneSurrogateEscapesReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string value;  // the JSON string's text between its quotes
        std::optional<std::string> read;
    } cases[] = {
        {R"(\ud800)", fffd},
        {R"(\uDBFF)", fffd},
        {R"(\udc00)", fffd},
        {R"(\uDFFF)", fffd},
        {R"(a\ud800b)", "a" + fffd + "b"},
        {R"(\ud800\ud800)", fffd + fffd},
        {R"(\udc00\ud800)", fffd + fffd},         // low before high is no pair
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},  // a pair is one character
        {R"(\ud800\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
        {R"(\ud83d\ude00\ude00)", "\xF0\x9F\x98\x80" + fffd},
        {R"(\ud800\u0041)", fffd + "A"},
        {R"(\ud800\n)", fffd + "\n"},
        {R"(\\ud800)", R"(\ud800)"},  // an escaped backslash, then plain text
        {R"(\\\ud800)", "\\" + fffd},
        {R"(\u00e9\ud7ff\ue000)", "\xC3\xA9\xED\x9F\xBF\xEE\x80\x80"},  // next to the range
        {R"(\ud80)", std::nullopt},      // a cut escape is still invalid
        {"\xED\xA0\x80", std::nullopt},  // an encoded surrogate is invalid UTF-8
        {"\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::optional<Json> object = parseObject(R"({"cmd":")" + c.value + R"(","id":7})");
        ASSERT_EQ(object.has_value(), c.read.has_value());
        if (object) {
            EXPECT_EQ((*object)["cmd"], *c.read);
            EXPECT_EQ((*object)["id"], 7);
        }
    }
    // Keys are strings too.
    std::optional<Json> key = parseObject(R"({"\ud800":1})");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->contains(fffd));
}

TEST(ParseObject, SurvivesDeepNesting) {
    std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_TRUE(parseObject(deep).has_value());
    std::string unbalanced = "{\"a\":" + std::string(100000, '[');
    EXPECT_FALSE(parseObject(unbalanced).has_value());
}

TEST(DumpLine, CompactWithOneTrailingLineFeed) {
    Json object = {{"text", "a\nb"}};
    EXPECT_EQ(dumpLine(object).value(), "{\"text\":\"a\\nb\"}\n");
    Json broken = {{"text", std::string("\xFF")}};
    EXPECT_FALSE(dumpLine(broken).has_value());
}

TEST(IntegralValue, ReadsIntegralNumbersInRange) {
    struct Case {
        std::string json;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"7", 7},
        {"7.0", 7},
        {"-3", -3},
        {"1.5", std::nullopt},
        {"\"1\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"9.3e18", std::nullopt},
        {"-9.223372036854775808e18", INT64_MIN},
        {"1e300", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integralValue(Json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(LineReader, SplitsOnLineFeedAndDropsCarriageReturn) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string input = "one\r\ntwo\n\nthree\r";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    LineReader reader(fds[0]);
    EXPECT_EQ(reader.next().value(), "one");
    EXPECT_EQ(reader.next().value(), "two");
    EXPECT_EQ(reader.next().value(), "");
    EXPECT_EQ(reader.next().value(), "three\r");  // no terminator, nothing removed
    EXPECT_FALSE(reader.next().has_value());
    close(fds[0]);
}

}  // namespace
}  // namespace orv
