#include "actuate/input/wlroots/virtual_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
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

xkb::KeyboardMapping mappingOf(xkb_keymap* keymap) {
    xkb::KeyboardMapping mapping;
    mapping.minKeycode = 8;
    mapping.keysymsPerKeycode = kColumns;
    for (xkb_keycode_t keycode = 8; keycode <= kMaxKeycode; ++keycode) {
        const xkb::Keysym columns[kColumns] = {
            symAt(keymap, keycode, 0, 0), symAt(keymap, keycode, 0, 1),
            symAt(keymap, keycode, 1, 0), symAt(keymap, keycode, 1, 1),
            symAt(keymap, keycode, 0, 2), symAt(keymap, keycode, 0, 3)};
        bool named = xkb_keymap_key_get_name(keymap, keycode) != nullptr;
        for (int column = 0; column < kColumns; ++column) {
            // A keycode with no name cannot be given symbols in the text: it counts
            // as taken (never spare).
            mapping.keysyms.push_back(named || column > 0 ? columns[column] : kVoidSymbol);
        }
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
    // The lent keys go first in the symbols section, before its name and keys.
    const std::string header = "xkb_symbols";
    const auto start = baseText_.find(header);
    const auto lineEnd = start == std::string::npos ? start : baseText_.find('\n', start);
    if (lineEnd == std::string::npos) {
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
    result.insert(lineEnd + 1, keys);
    return result;
}

}  // namespace orv::actuate::wlroots
