// Which key of a layout types a character: the level modifiers a key needs, and
// characters the layout lacks.
#include "actuate/input/kwin/layout_keys.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace orv::actuate::kwin {
namespace {

TEST(LayoutKeys, FindsTheKeyAndLevelOfACharacter) {
    struct Case {
        const char* layout;
        char32_t c;
        std::optional<LayoutKey> key;
    };
    const Case cases[] = {
        {"us", U'a', LayoutKey{KEY_A, false, false}},
        {"us", U'A', LayoutKey{KEY_A, true, false}},
        {"us", U'~', LayoutKey{KEY_GRAVE, true, false}},
        {"us", U' ', LayoutKey{KEY_SPACE, false, false}},
        {"us", U'é', std::nullopt},
        {"us", U'日', std::nullopt},
        // German: z and y swap places; € and @ are on the third level (AltGr).
        {"de", U'z', LayoutKey{KEY_Y, false, false}},
        {"de", U'€', LayoutKey{KEY_E, false, true}},
        {"de", U'@', LayoutKey{KEY_Q, false, true}},
        {"de", U'Ä', LayoutKey{KEY_APOSTROPHE, true, false}},
    };
    for (const Case& c : cases) {
        const auto keymap = LayoutKeymap::fromNames(c.layout, "");
        ASSERT_TRUE(keymap) << c.layout;
        EXPECT_EQ(keymap->keyForCharacter(c.c), c.key)
            << c.layout << " U+" << std::hex << std::uint32_t(c.c);
    }
}

TEST(LayoutKeys, ModifierKeysAreFoundAtTheirBaseLevel) {
    const auto us = LayoutKeymap::fromNames("us", "");
    ASSERT_TRUE(us);
    EXPECT_EQ(us->shiftCode(), std::optional<std::uint32_t>(KEY_LEFTSHIFT));
    // The Control key is found like any other keysym; the paste key needs it.
    EXPECT_EQ(us->keyFor(0xffe3), (LayoutKey{KEY_LEFTCTRL, false, false}));
    const auto de = LayoutKeymap::fromNames("de", "");
    ASSERT_TRUE(de);
    EXPECT_TRUE(de->level3Code());
}

TEST(LayoutKeys, KeymapTextThatDoesNotCompileIsRefused) {
    EXPECT_FALSE(LayoutKeymap::fromText("xkb_keymap { nonsense"));
}

}  // namespace
}  // namespace orv::actuate::kwin
