// The X keysym values this back end names (X11/keysymdef.h, XF86keysym.h).
#pragma once

#include <cstdint>

namespace orv::actuate::xkb {

using Keysym = std::uint32_t;

inline constexpr Keysym NO_SYMBOL = 0;
inline constexpr Keysym XK_BackSpace = 0xff08;
inline constexpr Keysym XK_Tab = 0xff09;
inline constexpr Keysym XK_Return = 0xff0d;
inline constexpr Keysym XK_Escape = 0xff1b;
inline constexpr Keysym XK_Hiragana_Katakana = 0xff27;
inline constexpr Keysym XK_Eisu_toggle = 0xff2f;
inline constexpr Keysym XK_Home = 0xff50;
inline constexpr Keysym XK_Left = 0xff51;
inline constexpr Keysym XK_Up = 0xff52;
inline constexpr Keysym XK_Right = 0xff53;
inline constexpr Keysym XK_Down = 0xff54;
inline constexpr Keysym XK_Prior = 0xff55;
inline constexpr Keysym XK_Next = 0xff56;
inline constexpr Keysym XK_End = 0xff57;
inline constexpr Keysym XK_Insert = 0xff63;
inline constexpr Keysym XK_Menu = 0xff67;
inline constexpr Keysym XK_Num_Lock = 0xff7f;
inline constexpr Keysym XK_KP_Enter = 0xff8d;
inline constexpr Keysym XK_KP_Multiply = 0xffaa;
inline constexpr Keysym XK_KP_Add = 0xffab;
inline constexpr Keysym XK_KP_Separator = 0xffac;
inline constexpr Keysym XK_KP_Subtract = 0xffad;
inline constexpr Keysym XK_KP_Decimal = 0xffae;
inline constexpr Keysym XK_KP_Divide = 0xffaf;
inline constexpr Keysym XK_KP_0 = 0xffb0;
inline constexpr Keysym XK_KP_Equal = 0xffbd;
inline constexpr Keysym XK_F1 = 0xffbe;
inline constexpr Keysym XK_Shift_L = 0xffe1;
inline constexpr Keysym XK_Shift_R = 0xffe2;
inline constexpr Keysym XK_Control_L = 0xffe3;
inline constexpr Keysym XK_Control_R = 0xffe4;
inline constexpr Keysym XK_Caps_Lock = 0xffe5;
inline constexpr Keysym XK_Alt_L = 0xffe9;
inline constexpr Keysym XK_Alt_R = 0xffea;
inline constexpr Keysym XK_Super_L = 0xffeb;
inline constexpr Keysym XK_Super_R = 0xffec;
inline constexpr Keysym XK_Delete = 0xffff;
inline constexpr Keysym XK_ISO_Level3_Shift = 0xfe03;
inline constexpr Keysym XK_yen = 0x00a5;
inline constexpr Keysym XK_section = 0x00a7;
inline constexpr Keysym XF86XK_AudioLowerVolume = 0x1008ff11;
inline constexpr Keysym XF86XK_AudioMute = 0x1008ff12;
inline constexpr Keysym XF86XK_AudioRaiseVolume = 0x1008ff13;

}  // namespace orv::actuate::xkb
