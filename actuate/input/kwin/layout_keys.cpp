#include "actuate/input/kwin/layout_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <string>
#include <utility>

namespace orv::actuate::kwin {

namespace {

// evdev codes are XKB keycodes less 8.
constexpr std::uint32_t EVDEV_OFFSET = 8;

xkb_context* sharedContext() {
    static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    return context;
}

}  // namespace

std::optional<LayoutKeymap> LayoutKeymap::fromText(std::string_view text) {
    if (!sharedContext()) {
        return std::nullopt;
    }
    const std::string copy(text);  // xkbcommon wants a terminated string
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        sharedContext(), copy.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        return std::nullopt;
    }
    return LayoutKeymap(keymap);
}

std::optional<LayoutKeymap> LayoutKeymap::fromNames(const char* layout, const char* variant) {
    if (!sharedContext()) {
        return std::nullopt;
    }
    xkb_rule_names names{};
    names.layout = layout;
    names.variant = variant;
    xkb_keymap* keymap =
        xkb_keymap_new_from_names(sharedContext(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        return std::nullopt;
    }
    return LayoutKeymap(keymap);
}

LayoutKeymap::LayoutKeymap(LayoutKeymap&& other) noexcept
    : keymap_(std::exchange(other.keymap_, nullptr)) {}

LayoutKeymap& LayoutKeymap::operator=(LayoutKeymap&& other) noexcept {
    if (this != &other) {
        if (keymap_) {
            xkb_keymap_unref(keymap_);
        }
        keymap_ = std::exchange(other.keymap_, nullptr);
    }
    return *this;
}

LayoutKeymap::~LayoutKeymap() {
    if (keymap_) {
        xkb_keymap_unref(keymap_);
    }
}

std::optional<LayoutKey> LayoutKeymap::keyFor(std::uint32_t keysym) const {
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    // The third level is reached through Mod5 in the layouts xkeyboard-config ships.
    const xkb_mod_index_t level3Index = xkb_keymap_mod_get_index(keymap_, "Mod5");
    const xkb_mod_mask_t shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : 1u << shiftIndex;
    const xkb_mod_mask_t level3Mask = level3Index == XKB_MOD_INVALID ? 0 : 1u << level3Index;
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t keycode = std::max<xkb_keycode_t>(first, EVDEV_OFFSET); keycode <= last;
         ++keycode) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, keycode, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, level, &syms) != 1 ||
                syms[0] != keysym) {
                continue;
            }
            xkb_mod_mask_t masks[16];
            const std::size_t count =
                xkb_keymap_key_get_mods_for_level(keymap_, keycode, 0, level, masks, 16);
            for (std::size_t i = 0; i < count; ++i) {
                const xkb_mod_mask_t mask = masks[i];
                if ((mask & ~(shiftMask | level3Mask)) != 0 ||
                    ((mask & level3Mask) && !level3Code())) {
                    continue;
                }
                return LayoutKey{keycode - EVDEV_OFFSET, (mask & shiftMask) != 0,
                                 level3Mask != 0 && (mask & level3Mask) != 0};
            }
        }
    }
    return std::nullopt;
}

std::optional<LayoutKey> LayoutKeymap::keyForCharacter(char32_t c) const {
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(std::uint32_t(c));
    if (keysym == XKB_KEY_NoSymbol) {
        return std::nullopt;
    }
    return keyFor(keysym);
}

namespace {

std::optional<std::uint32_t> baseLevelCode(xkb_keymap* keymap, xkb_keysym_t keysym) {
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t keycode =
             std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), EVDEV_OFFSET);
         keycode <= last; ++keycode) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) == 1 &&
            syms[0] == keysym) {
            return keycode - EVDEV_OFFSET;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> LayoutKeymap::shiftCode() const {
    return baseLevelCode(keymap_, XKB_KEY_Shift_L);
}

std::optional<std::uint32_t> LayoutKeymap::level3Code() const {
    return baseLevelCode(keymap_, XKB_KEY_ISO_Level3_Shift);
}

}  // namespace orv::actuate::kwin
