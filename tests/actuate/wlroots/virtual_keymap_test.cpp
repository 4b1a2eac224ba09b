// The wlroots keyboard's keymap: a fixed US base whose spare keycodes take lent
// keysyms, as a client compiles the uploaded text.
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include "actuate/input/wlroots/virtual_keymap.h"

namespace orv::actuate::wlroots {
namespace {

struct Compiled {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = nullptr;
    explicit Compiled(const std::string& text) {
        keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~Compiled() {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    xkb_keysym_t at(xkb::Keycode keycode, xkb_level_index_t level) const {
        const xkb_keysym_t* syms = nullptr;
        return xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms) == 1 ? syms[0]
                                                                                       : 0;
    }
};

TEST(VirtualKeymap, LentKeysymsLandOnSpareKeycodesAndTheBaseStaysAsItWas) {
    auto keymap = VirtualKeymap::create();
    ASSERT_TRUE(keymap) << "xkbcommon could not compile the US base";
    const auto& spare = keymap->base().spareKeycodes();
    // The keys without symbols and the multimedia keys: enough for a text of many
    // scripts in one upload, two slots per keycode.
    ASSERT_GE(spare.size(), 90u);
    // The volume keys the host names are kept.
    EXPECT_TRUE(keymap->base().keycodeOf(xkb::XF86XK_AudioRaiseVolume));
    ASSERT_TRUE(keymap->base().shiftKeycode());
    const auto a = keymap->base().strokeForCharacter(U'a');
    ASSERT_TRUE(a);
    EXPECT_EQ(a->keycode, 38);  // the A key of an evdev keyboard
    EXPECT_TRUE(keymap->base().strokeForCharacter(U'A')->shift);
    EXPECT_FALSE(keymap->base().strokeForCharacter(U'é'));

    const std::vector<xkb::KeycodeLevels> lent = {{spare.front(), 0x1004e2d /* 中 */, 0x1004e2d},
                                                  {spare.back(), 0xe9 /* é */, 0x1000416 /* Ж */}};
    const auto text = keymap->text(lent);
    ASSERT_TRUE(text);
    Compiled compiled(*text);
    ASSERT_TRUE(compiled.keymap) << "the uploaded text does not compile";
    EXPECT_EQ(compiled.at(spare.front(), 0), 0x1004e2du);
    EXPECT_EQ(compiled.at(spare.back(), 0), 0xe9u);
    EXPECT_EQ(compiled.at(spare.back(), 1), 0x1000416u) << "the Shift level is the one lent";
    EXPECT_EQ(compiled.at(38, 0), xkb_keysym_t(XKB_KEY_a));
    EXPECT_EQ(compiled.at(38, 1), xkb_keysym_t(XKB_KEY_A));

    // The base text is what an empty loan gives, and it compiles as well.
    Compiled base(*keymap->text({}));
    ASSERT_TRUE(base.keymap);
    EXPECT_EQ(base.at(spare.front(), 0), 0u);

    // A multimedia key lent overrides what the base gives it.
    xkb::Keycode multimedia = 0;
    for (const xkb::Keycode keycode : spare) {
        if (base.at(keycode, 0) != 0) {
            multimedia = keycode;
        }
    }
    ASSERT_NE(multimedia, 0);
    Compiled over(*keymap->text({{multimedia, 0x3b1 /* α */, 0x391 /* Α */}}));
    ASSERT_TRUE(over.keymap);
    EXPECT_EQ(over.at(multimedia, 0), 0x3b1u);
    EXPECT_EQ(over.at(multimedia, 1), 0x391u);

    // A keycode that holds a key of the base is never lent.
    EXPECT_FALSE(keymap->text({{38, 0xe9, 0xe9}}));
}

}  // namespace
}  // namespace orv::actuate::wlroots
