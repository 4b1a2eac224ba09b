// The key table: macOS virtual key codes as US-layout keysyms, and the modifier mask.
#include "actuate/input/xkb/mac_key_table.h"

#include <gtest/gtest.h>

namespace orv::actuate::xkb {
namespace {

TEST(MacKeyTable, NamesTheKeysOfAUsKeyboard) {
    struct Case {
        std::uint16_t code;
        std::optional<Keysym> keysym;
    };
    const Case cases[] = {
        {0x00, 'a'},          {0x01, 's'},          {0x0C, 'q'},
        {0x12, '1'},          {0x16, '6'},          {0x17, '5'},
        {0x1D, '0'},          {0x18, '='},          {0x1B, '-'},
        {0x21, '['},          {0x1E, ']'},          {0x27, '\''},
        {0x29, ';'},          {0x2A, '\\'},         {0x2B, ','},
        {0x2C, '/'},          {0x2F, '.'},          {0x32, '`'},
        {0x24, XK_Return},    {0x30, XK_Tab},       {0x31, ' '},
        {0x33, XK_BackSpace}, {0x35, XK_Escape},    {0x75, XK_Delete},
        {0x73, XK_Home},      {0x77, XK_End},       {0x74, XK_Prior},
        {0x79, XK_Next},      {0x7B, XK_Left},      {0x7C, XK_Right},
        {0x7D, XK_Down},      {0x7E, XK_Up},        {0x7A, XK_F1},
        {0x78, XK_F1 + 1},    {0x6F, XK_F1 + 11},   {0x5A, XK_F1 + 19},
        {0x52, XK_KP_0},      {0x5C, XK_KP_0 + 9},  {0x4C, XK_KP_Enter},
        {0x37, XK_Super_L},   {0x3A, XK_Alt_L},     {0x3B, XK_Control_L},
        {0x38, XK_Shift_L},   {0x39, XK_Caps_Lock}, {0x3F, std::nullopt},  // Fn
        {0x34, std::nullopt}, {0x80, std::nullopt}, {0xFFFF, std::nullopt},
    };
    for (const auto& [code, keysym] : cases) {
        EXPECT_EQ(keysymForMacKeyCode(code), keysym) << std::hex << code;
    }
}

TEST(MacKeyTable, ModifierMaskNamesTheKeysToHold) {
    EXPECT_EQ(heldModifierKeysyms(0), std::vector<Keysym>{});
    EXPECT_EQ(heldModifierKeysyms(MAC_COMMAND), std::vector<Keysym>{XK_Super_L});
    EXPECT_EQ(heldModifierKeysyms(MAC_SHIFT | MAC_CONTROL | MAC_OPTION | MAC_COMMAND),
              (std::vector<Keysym>{XK_Shift_L, XK_Control_L, XK_Alt_L, XK_Super_L}));
    // Caps Lock is handled as a lock, Fn has no key; other bits are ignored.
    EXPECT_EQ(heldModifierKeysyms(MAC_CAPS_LOCK | 0x800000 | 0x100), std::vector<Keysym>{});
}

}  // namespace
}  // namespace orv::actuate::xkb
