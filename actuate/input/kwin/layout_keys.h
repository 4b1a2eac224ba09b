// Keys of the compositor's active keyboard layout, for a compositor that takes evdev key
// codes and turns them into keysyms through its own keymap (KWin's fake input): which
// key, at which shift level, types a keysym.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct xkb_keymap;

namespace orv::actuate::kwin {

// A key to press: its evdev code and the level modifiers to hold around it.
struct LayoutKey {
    std::uint32_t evdevCode = 0;
    bool shift = false;
    bool level3 = false;
    bool operator==(const LayoutKey&) const = default;
};

// The keymap of the layout keys are looked up in; owns its xkb_keymap.
class LayoutKeymap {
  public:
    // The keymap text a compositor sent (XKB_KEYMAP_FORMAT_TEXT_V1); nothing when it
    // does not compile.
    static std::optional<LayoutKeymap> fromText(std::string_view text);
    // The layout named by RMLVO names (empty: xkbcommon's defaults and XKB_DEFAULT_*).
    static std::optional<LayoutKeymap> fromNames(const char* layout, const char* variant);

    LayoutKeymap(LayoutKeymap&& other) noexcept;
    LayoutKeymap& operator=(LayoutKeymap&& other) noexcept;
    ~LayoutKeymap();

    // The first key of the first layout that types `keysym` at a level reached with no
    // modifier, Shift, the third-level modifier or both; nothing when the layout lacks
    // it or the level needs another modifier. The modifier keys themselves are found at
    // their base level.
    std::optional<LayoutKey> keyFor(std::uint32_t keysym) const;

    // The key of the layout that produces a character; nothing when it has none.
    std::optional<LayoutKey> keyForCharacter(char32_t c) const;

    // The evdev codes of the modifier keys LayoutKey asks for.
    std::optional<std::uint32_t> shiftCode() const;
    std::optional<std::uint32_t> level3Code() const;

  private:
    explicit LayoutKeymap(xkb_keymap* keymap) : keymap_(keymap) {}
    xkb_keymap* keymap_ = nullptr;
};

}  // namespace orv::actuate::kwin
