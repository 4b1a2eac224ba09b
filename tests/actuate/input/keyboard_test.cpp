#include "actuate/input/keyboard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unicode.h"
#include "tests/fakes/recording_input_events.h"

namespace orv::actuate {
namespace {

using fakes::RecordingInputEvents;
using Lines = std::vector<std::string>;

// The events and waits that type the given chunks.
Lines typed(const std::vector<std::string>& chunks) {
    Lines lines;
    for (const std::string& chunk : chunks) {
        lines.push_back("key 0 down \"" + chunk + "\"");
        lines.push_back("key 0 up \"" + chunk + "\"");
        lines.push_back("wait 6000");
    }
    return lines;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(KeyboardTest, TypesTextInChunksOfSixteenUnitsKeepingCharactersWhole) {
    const std::string face = "\U0001F600";  // two UTF-16 units
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases{
        {"empty", "", {}},
        {"16 units", repeat("a", 16), {repeat("a", 16)}},
        {"17 units", repeat("a", 17), {repeat("a", 16), "a"}},
        {"40 units", repeat("b", 40), {repeat("b", 16), repeat("b", 16), repeat("b", 8)}},
        {"8 pairs fill one chunk", repeat(face, 8), {repeat(face, 8)}},
        {"7 pairs and 2 units are 16 units", repeat(face, 7) + "ab", {repeat(face, 7) + "ab"}},
        {"a pair across the cut moves whole to the next chunk",
         repeat("a", 15) + face + "z",
         {repeat("a", 15), face + "z"}},
        {"odd start then pairs", "a" + repeat(face, 8), {"a" + repeat(face, 7), face}},
        {"control characters travel inside", "line\n\ttab\r", {"line\n\ttab\r"}},
    };
    for (const Case& c : cases) {
        RecordingInputEvents events;
        Keyboard keyboard(events, events.sleeper());
        keyboard.typeText(toUtf16(c.text));
        EXPECT_EQ(events.described(), typed(c.chunks)) << c.name;
        EXPECT_EQ(events.shortWaits(), Lines{}) << c.name;
        // The end of the text is told once, between the last chunk and its wait.
        const auto ends = c.chunks.empty() ? std::vector<std::size_t>{}
                                           : std::vector<std::size_t>{events.log.size() - 1};
        EXPECT_EQ(events.textEnds, ends) << c.name;
        for (const auto& entry : events.log) {
            if (entry.posted) {
                EXPECT_FALSE(entry.posted->flags) << c.name << ": typing sets no flags";
            }
        }
    }
}

TEST(KeyboardTest, NoChunkEverEndsInsideACharacter) {
    // Every alignment of pairs against the 16-unit cut.
    for (int lead = 0; lead < 3; ++lead) {
        const std::u16string text = toUtf16(repeat("x", lead) + repeat("\U0001F600", 20));
        std::size_t total = 0;
        for (std::u16string_view chunk : textChunks(text)) {
            ASSERT_FALSE(chunk.empty());
            EXPECT_LE(chunk.size(), TEXT_CHUNK_UNITS);
            EXPECT_FALSE(chunk.back() >= 0xD800 && chunk.back() <= 0xDBFF) << "lead " << lead;
            total += chunk.size();
        }
        EXPECT_EQ(total, text.size());
    }
}

TEST(KeyboardTest, KeyComboPressesAndReleasesWithTheMaskOnBoth) {
    struct Case {
        std::uint16_t keyCode;
        std::uint64_t flags;
        Lines expected;
    };
    const std::vector<Case> cases{
        {0, 0, {"key 0 down flags 0x0", "wait 6000", "key 0 up flags 0x0"}},
        {9, 0x100000, {"key 9 down flags 0x100000", "wait 6000", "key 9 up flags 0x100000"}},
        {65535,
         0xFFFFFFFFFFFFFFFF,
         {"key 65535 down flags 0xffffffffffffffff", "wait 6000",
          "key 65535 up flags 0xffffffffffffffff"}},
    };
    for (const Case& c : cases) {
        RecordingInputEvents events;
        Keyboard keyboard(events, events.sleeper());
        keyboard.keyCombo(c.keyCode, c.flags);
        EXPECT_EQ(events.described(), c.expected);
        EXPECT_EQ(events.shortWaits(), Lines{});
    }
}

TEST(KeyboardTest, EventsThatCannotBeCreatedAreSkippedButTheWaitsStay) {
    RecordingInputEvents events;
    events.canCreateKeyboard = false;
    Keyboard keyboard(events, events.sleeper());
    keyboard.typeText(toUtf16(repeat("a", 20)));
    keyboard.keyCombo(1, 0);
    EXPECT_EQ(events.described(), (Lines{"wait 6000", "wait 6000", "wait 6000"}));
    EXPECT_EQ(events.textEnds, (std::vector<std::size_t>{1}));
}

TEST(KeyboardTest, LimitsOfKeyCodesAndMasks) {
    EXPECT_EQ(virtualKeyCode(0), 0);
    EXPECT_EQ(virtualKeyCode(65535), 65535);
    EXPECT_EQ(virtualKeyCode(65536), std::nullopt);
    EXPECT_EQ(virtualKeyCode(-1), std::nullopt);
    EXPECT_EQ(modifierMask(0x180000), 0x180000u);
    EXPECT_EQ(modifierMask(-1), 0u);
}

}  // namespace
}  // namespace orv::actuate
