// The keymap orv-actuate's Wayland virtual keyboard uploads: a fixed base (evdev rules,
// pc105, US layout, compiled by xkbcommon without the environment's XKB_DEFAULT_*
// names) and, on the keycodes the base leaves without symbols, the keysyms that typing
// lends them. The base never changes: a client that is handed a keymap per key stops
// treating BackSpace, Home or Ctrl+A as keys, so the text grows only by the lent keys,
// and a new text is uploaded only when a typing step binds something new.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actuate/input/xkb/keymap.h"
#include "actuate/input/xkb/spare_key_slots.h"

struct xkb_context;

namespace orv::actuate::wlroots {

class VirtualKeymap {
  public:
    // Nothing when xkbcommon cannot compile the base keymap (no XKB data installed).
    static std::optional<VirtualKeymap> create();
    ~VirtualKeymap();
    VirtualKeymap(VirtualKeymap&&) noexcept;
    VirtualKeymap& operator=(VirtualKeymap&&) noexcept;

    // The base keymap as the typing planner reads it; its spare keycodes are those
    // without symbols, each named in the text.
    const xkb::Keymap& base() const { return *base_; }

    // The full keymap text with `lent` bound: each keycode's plain and Shift level, of
    // type TWO_LEVEL so that the Shift level is exactly the one lent. Nothing when a
    // keycode is not one of the base's spare ones. The text is not compiled here: the
    // keyboard keeps its modifier state on the base, which the lent keys leave alone.
    std::optional<std::string> text(const std::vector<xkb::KeycodeLevels>& lent) const;

  private:
    VirtualKeymap() = default;
    xkb_context* context_ = nullptr;
    std::string baseText_;
    std::unique_ptr<xkb::Keymap> base_;
    std::map<xkb::Keycode, std::string> keyNames_;  // of the spare keycodes
};

}  // namespace orv::actuate::wlroots
