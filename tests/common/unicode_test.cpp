#include "common/unicode.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Trim, RemovesWhitespaceAndLineBreaksAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  {\"a\":1}\t\r\n", "{\"a\":1}"},
        {"\xC2\x85x\xC2\xA0", "x"},                       // U+0085, U+00A0
        {"\xE2\x80\xA8 a b \xE3\x80\x80", "a b"},          // U+2028, U+3000
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},          // U+200B is category Cf: kept
        {" \x0B\x0C ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimWhitespaceAndNewlines(c.in), c.out) << c.in;
    }
}

TEST(ContainsIgnoringCase, FoldsCaseAndNormalises) {
    EXPECT_TRUE(containsIgnoringCase("Team MEETING", "meeting"));
    EXPECT_TRUE(containsIgnoringCase("Stra\xC3\x9F" "e", "STRASSE"));
    EXPECT_TRUE(containsIgnoringCase("Caf\xC3\xA9", "cafe\xCC\x81"));  // precomposed vs combining
    EXPECT_FALSE(containsIgnoringCase("Notes", "meeting"));
    EXPECT_FALSE(containsIgnoringCase("Notes", ""));
}

TEST(CanonicallyEqual, ComparesNormalForms) {
    EXPECT_TRUE(canonicallyEqual("Caf\xC3\xA9", "Cafe\xCC\x81"));
    EXPECT_FALSE(canonicallyEqual("Cafe", "cafe"));
    EXPECT_EQ(canonicalForm("Caf\xC3\xA9"), canonicalForm("Cafe\xCC\x81"));
    EXPECT_NE(canonicalForm("Caf\xC3\xA9"), canonicalForm("Cafe"));
}

TEST(Graphemes, CountsAndCutsUserPerceivedCharacters) {
    std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string text = "e\xCC\x81" + family + "ab";
    EXPECT_EQ(graphemeCount(text), 4u);
    EXPECT_EQ(graphemePrefix(text, 2), "e\xCC\x81" + family);
    EXPECT_EQ(graphemePrefix(text, 10), text);
    EXPECT_EQ(graphemePrefix(text, 0), "");
}

TEST(Utf, RoundTripsAndValidates) {
    std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80";
    std::u16string units = toUtf16(text);
    EXPECT_EQ(units.size(), 8u);  // six letters and spaces, the emoji two units
    EXPECT_EQ(toUtf8(units), text);
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_FALSE(isValidUtf8("\xC3\x28"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
}

}  // namespace
}  // namespace orv
