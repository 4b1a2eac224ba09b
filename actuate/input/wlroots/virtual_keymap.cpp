#include "actuate/input/wlroots/virtual_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace orv::actuate::wlroots {

namespace {

// Columns of the planner's mapping (xkb/keymap.h): 0/1 the first group's two levels,
// 2/3 the second group's, 4/5 the first group's third and fourth levels.
constexpr int kColumns = 6;
constexpr xkb_keycode_t kMaxKeycode = 255;  // the planner's keycodes are 8-bit
constexpr xkb::Keysym kVoidSymbol = 0xffffff;

struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapFree>;

xkb::Keysym symAt(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t layout,
                  xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms);
    return n >= 1 ? syms[0] : xkb::NO_SYMBOL;
}

// A key that only sends an XF86 keysym (a multimedia or launcher key) is lent too: the
// US base has 17 keycodes without symbols, and 91 such keys. The volume keys stay, since
// the host names them.
bool lendable(xkb::Keysym keysym) {
    return keysym >= 0x1008ff00 && keysym <= 0x1008ffff && keysym != xkb::XF86XK_AudioLowerVolume &&
           keysym != xkb::XF86XK_AudioMute && keysym != xkb::XF86XK_AudioRaiseVolume;
}

xkb::KeyboardMapping mappingOf(xkb_keymap* keymap) {
    xkb::KeyboardMapping mapping;
    mapping.minKeycode = 8;
    mapping.keysymsPerKeycode = kColumns;
    for (xkb_keycode_t keycode = 8; keycode <= kMaxKeycode; ++keycode) {
        xkb::Keysym columns[kColumns] = {
            symAt(keymap, keycode, 0, 0), symAt(keymap, keycode, 0, 1),
            symAt(keymap, keycode, 1, 0), symAt(keymap, keycode, 1, 1),
            symAt(keymap, keycode, 0, 2), symAt(keymap, keycode, 0, 3)};
        bool onlyLendable = true;
        for (const xkb::Keysym keysym : columns) {
            onlyLendable = onlyLendable && (keysym == xkb::NO_SYMBOL || lendable(keysym));
        }
        if (onlyLendable) {
            std::fill(std::begin(columns), std::end(columns), xkb::NO_SYMBOL);
        }
        // A keycode with no name cannot be given symbols in the text: it counts as taken.
        if (xkb_keymap_key_get_name(keymap, keycode) == nullptr) {
            columns[0] = kVoidSymbol;
        }
        mapping.keysyms.insert(mapping.keysyms.end(), std::begin(columns), std::end(columns));
    }
    return mapping;
}

std::string keysymName(xkb::Keysym keysym) {
    char name[64];
    if (keysym == xkb::NO_SYMBOL || xkb_keysym_get_name(keysym, name, sizeof name) <= 0) {
        return "NoSymbol";
    }
    return name;
}

}  // namespace

VirtualKeymap::~VirtualKeymap() {
    if (context_) {
        xkb_context_unref(context_);
    }
}

VirtualKeymap::VirtualKeymap(VirtualKeymap&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      baseText_(std::move(other.baseText_)),
      base_(std::move(other.base_)),
      keyNames_(std::move(other.keyNames_)) {}

VirtualKeymap& VirtualKeymap::operator=(VirtualKeymap&& other) noexcept {
    std::swap(context_, other.context_);
    std::swap(baseText_, other.baseText_);
    std::swap(base_, other.base_);
    std::swap(keyNames_, other.keyNames_);
    return *this;
}

std::optional<VirtualKeymap> VirtualKeymap::create() {
    VirtualKeymap result;
    result.context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!result.context_) {
        return std::nullopt;
    }
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    KeymapPtr keymap(
        xkb_keymap_new_from_names(result.context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return std::nullopt;
    }
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) {
        return std::nullopt;
    }
    result.baseText_ = text;
    std::free(text);
    result.base_ = std::make_unique<xkb::Keymap>(mappingOf(keymap.get()));
    for (const xkb::Keycode keycode : result.base_->spareKeycodes()) {
        if (const char* name = xkb_keymap_key_get_name(keymap.get(), keycode)) {
            result.keyNames_[keycode] = name;
        }
    }
    return result;
}

std::optional<std::string> VirtualKeymap::text(const std::vector<xkb::KeycodeLevels>& lent) const {
    if (lent.empty()) {
        return baseText_;
    }
    // The lent keys go last in the symbols section, so that they override the keys of
    // the base they replace.
    const auto start = baseText_.find("xkb_symbols");
    const auto end = start == std::string::npos ? start : baseText_.find("\n};", start);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string keys;
    for (const xkb::KeycodeLevels& levels : lent) {
        const auto name = keyNames_.find(levels.keycode);
        if (name == keyNames_.end()) {
            return std::nullopt;
        }
        keys += "\tkey <" + name->second + "> { type= \"TWO_LEVEL\", [ " +
                keysymName(levels.plain) + ", " + keysymName(levels.shifted) + " ] };\n";
    }
    std::string result = baseText_;
    result.insert(end + 1, keys);
    return result;
}

}  // namespace orv::actuate::wlroots
