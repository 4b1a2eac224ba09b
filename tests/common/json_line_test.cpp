#include "common/json_line.h"

#include <unistd.h>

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
