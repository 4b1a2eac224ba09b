// The keymap snapshot: which key and level give a character, the modifier keys, and
// which keycodes are spare.
#include "actuate/input/xkb/keymap.h"

#include <gtest/gtest.h>

#include "tests/actuate/xkb/keymap_fixture.h"

namespace orv::actuate::xkb {
namespace {

TEST(Keymap, FindsCharactersAtTheLowestReachableLevel) {
    const Keymap keymap = testKeymap();
    struct Case {
        char32_t c;
        std::optional<KeyStroke> stroke;
    };
    const Case cases[] = {
        {U'a', KeyStroke{kKeyA}},
        {U'A', KeyStroke{kKeyA, true}},
        {U'1', KeyStroke{kKey1}},
        {U'!', KeyStroke{kKey1, true}},
        {U'*', KeyStroke{kKey8, true}},  // not the keypad's KP_Multiply
        {U'@', KeyStroke{kKeyQ, false, true}},
        {U'Ω', KeyStroke{kKeyQ, true, true}},   // a Unicode keysym in the map
        {U'€', KeyStroke{kKeyE, false, true}},  // a legacy keysym (EuroSign)
        {U'é', std::nullopt},
        {U'\r', std::nullopt},  // Return is a key, not a character
    };
    for (const auto& [c, stroke] : cases) {
        EXPECT_EQ(keymap.strokeForCharacter(c), stroke) << std::uint32_t(c);
    }
    EXPECT_EQ(keymap.strokeForKeysym(XK_Return), KeyStroke{kKeyReturn});
}

TEST(Keymap, KnowsModifierKeysAndSpareKeycodes) {
    const Keymap keymap = testKeymap();
    EXPECT_EQ(keymap.shiftKeycode(), kKeyShift);
    EXPECT_EQ(keymap.level3Keycode(), kKeyLevel3);
    EXPECT_EQ(keymap.keycodeOf(XK_Caps_Lock), kKeyCapsLock);
    // The key that gives Super_L unshifted wins over a lower keycode with it shifted.
    EXPECT_EQ(keymap.keycodeOf(XK_Super_L), kKeySuper);
    EXPECT_EQ(keymap.keycodeOf('E'), kKeyE);
    EXPECT_EQ(keymap.keycodeOf(XK_Alt_L), std::nullopt);
    // A keycode with a keysym only in its shifted column is not spare.
    EXPECT_EQ(keymap.spareKeycodes(), (std::vector<Keycode>{kSpare1, kSpare2}));
}

TEST(Keymap, LevelsWithoutTheirShiftKeyAreUnreachable) {
    // Without ISO_Level3_Shift, '@' and '€' can no longer be typed from the map.
    const Keymap keymap(testMappingWith(XK_ISO_Level3_Shift, NO_SYMBOL));
    EXPECT_EQ(keymap.level3Keycode(), std::nullopt);
    EXPECT_EQ(keymap.strokeForCharacter(U'@'), std::nullopt);
    EXPECT_EQ(keymap.strokeForCharacter(U'€'), std::nullopt);
    EXPECT_EQ(keymap.strokeForCharacter(U'A'), KeyStroke({kKeyA, true}));
}

}  // namespace
}  // namespace orv::actuate::xkb
