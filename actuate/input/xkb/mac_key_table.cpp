#include "actuate/input/xkb/mac_key_table.h"

#include <array>
#include <utility>

namespace orv::actuate::xkb {

namespace {

constexpr Keysym function(int n) {
    return XK_F1 + Keysym(n - 1);
}
constexpr Keysym keypad(int digit) {
    return XK_KP_0 + Keysym(digit);
}
constexpr Keysym ascii(char c) {
    return Keysym(static_cast<unsigned char>(c));
}

// Virtual key codes as Apple's HIToolbox documents them (kVK_*): the ANSI codes name
// key positions of a US keyboard, the others layout-independent keys.
constexpr std::pair<std::uint16_t, Keysym> TABLE[] = {
    {0x00, ascii('a')},  // kVK_ANSI_A
    {0x01, ascii('s')},
    {0x02, ascii('d')},
    {0x03, ascii('f')},
    {0x04, ascii('h')},
    {0x05, ascii('g')},
    {0x06, ascii('z')},
    {0x07, ascii('x')},
    {0x08, ascii('c')},
    {0x09, ascii('v')},
    {0x0A, XK_section},  // kVK_ISO_Section
    {0x0B, ascii('b')},
    {0x0C, ascii('q')},
    {0x0D, ascii('w')},
    {0x0E, ascii('e')},
    {0x0F, ascii('r')},
    {0x10, ascii('y')},
    {0x11, ascii('t')},
    {0x12, ascii('1')},
    {0x13, ascii('2')},
    {0x14, ascii('3')},
    {0x15, ascii('4')},
    {0x16, ascii('6')},
    {0x17, ascii('5')},
    {0x18, ascii('=')},  // kVK_ANSI_Equal
    {0x19, ascii('9')},
    {0x1A, ascii('7')},
    {0x1B, ascii('-')},  // kVK_ANSI_Minus
    {0x1C, ascii('8')},
    {0x1D, ascii('0')},
    {0x1E, ascii(']')},  // kVK_ANSI_RightBracket
    {0x1F, ascii('o')},
    {0x20, ascii('u')},
    {0x21, ascii('[')},  // kVK_ANSI_LeftBracket
    {0x22, ascii('i')},
    {0x23, ascii('p')},
    {0x24, XK_Return},
    {0x25, ascii('l')},
    {0x26, ascii('j')},
    {0x27, ascii('\'')},  // kVK_ANSI_Quote
    {0x28, ascii('k')},
    {0x29, ascii(';')},   // kVK_ANSI_Semicolon
    {0x2A, ascii('\\')},  // kVK_ANSI_Backslash
    {0x2B, ascii(',')},
    {0x2C, ascii('/')},
    {0x2D, ascii('n')},
    {0x2E, ascii('m')},
    {0x2F, ascii('.')},
    {0x30, XK_Tab},
    {0x31, ascii(' ')},
    {0x32, ascii('`')},    // kVK_ANSI_Grave
    {0x33, XK_BackSpace},  // kVK_Delete: the key above Return
    {0x35, XK_Escape},
    {0x36, XK_Super_R},  // kVK_RightCommand
    {0x37, XK_Super_L},  // kVK_Command
    {0x38, XK_Shift_L},
    {0x39, XK_Caps_Lock},
    {0x3A, XK_Alt_L},  // kVK_Option
    {0x3B, XK_Control_L},
    {0x3C, XK_Shift_R},
    {0x3D, XK_Alt_R},
    {0x3E, XK_Control_R},
    {0x40, function(17)},
    {0x41, XK_KP_Decimal},
    {0x43, XK_KP_Multiply},
    {0x45, XK_KP_Add},
    {0x47, XK_Num_Lock},  // kVK_ANSI_KeypadClear sits where PC keypads have Num Lock
    {0x48, XF86XK_AudioRaiseVolume},
    {0x49, XF86XK_AudioLowerVolume},
    {0x4A, XF86XK_AudioMute},
    {0x4B, XK_KP_Divide},
    {0x4C, XK_KP_Enter},
    {0x4E, XK_KP_Subtract},
    {0x4F, function(18)},
    {0x50, function(19)},
    {0x51, XK_KP_Equal},
    {0x52, keypad(0)},
    {0x53, keypad(1)},
    {0x54, keypad(2)},
    {0x55, keypad(3)},
    {0x56, keypad(4)},
    {0x57, keypad(5)},
    {0x58, keypad(6)},
    {0x59, keypad(7)},
    {0x5A, function(20)},
    {0x5B, keypad(8)},
    {0x5C, keypad(9)},
    {0x5D, XK_yen},           // kVK_JIS_Yen
    {0x5E, ascii('_')},       // kVK_JIS_Underscore
    {0x5F, XK_KP_Separator},  // kVK_JIS_KeypadComma
    {0x60, function(5)},
    {0x61, function(6)},
    {0x62, function(7)},
    {0x63, function(3)},
    {0x64, function(8)},
    {0x65, function(9)},
    {0x66, XK_Eisu_toggle},  // kVK_JIS_Eisu
    {0x67, function(11)},
    {0x68, XK_Hiragana_Katakana},  // kVK_JIS_Kana
    {0x69, function(13)},
    {0x6A, function(16)},
    {0x6B, function(14)},
    {0x6D, function(10)},
    {0x6E, XK_Menu},  // kVK_ContextualMenu
    {0x6F, function(12)},
    {0x71, function(15)},
    {0x72, XK_Insert},  // kVK_Help sits where PC keyboards have Insert
    {0x73, XK_Home},
    {0x74, XK_Prior},   // kVK_PageUp
    {0x75, XK_Delete},  // kVK_ForwardDelete
    {0x76, function(4)},
    {0x77, XK_End},
    {0x78, function(2)},
    {0x79, XK_Next},  // kVK_PageDown
    {0x7A, function(1)},
    {0x7B, XK_Left},
    {0x7C, XK_Right},
    {0x7D, XK_Down},
    {0x7E, XK_Up},
};

}  // namespace

std::optional<Keysym> keysymForMacKeyCode(std::uint16_t virtualKey) {
    for (const auto& [code, keysym] : TABLE) {
        if (code == virtualKey) {
            return keysym;
        }
    }
    return std::nullopt;
}

std::vector<Keysym> heldModifierKeysyms(std::uint64_t macFlags) {
    std::vector<Keysym> keys;
    if (macFlags & MAC_SHIFT) {
        keys.push_back(XK_Shift_L);
    }
    if (macFlags & MAC_CONTROL) {
        keys.push_back(XK_Control_L);
    }
    if (macFlags & MAC_OPTION) {
        keys.push_back(XK_Alt_L);
    }
    if (macFlags & MAC_COMMAND) {
        keys.push_back(XK_Super_L);
    }
    return keys;
}

}  // namespace orv::actuate::xkb
