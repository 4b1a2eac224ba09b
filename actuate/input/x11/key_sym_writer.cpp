#include "actuate/input/x11/key_sym_writer.h"

#include <algorithm>

// The header names a member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace orv::actuate::x11 {

namespace {

// The canonical type of a key whose second level is reached with Shift.
constexpr std::uint8_t TWO_LEVEL_TYPE = 1;

// Appends one key's symbol map in the request's wire form; its number of symbols.
std::uint16_t appendKey(std::vector<std::uint8_t>& wire, const xcb_xkb_key_sym_map_t& header,
                        const xcb_keysym_t* syms) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    wire.insert(wire.end(), bytes, bytes + sizeof header);
    const auto* symBytes = reinterpret_cast<const std::uint8_t*>(syms);
    wire.insert(wire.end(), symBytes, symBytes + header.nSyms * sizeof(xcb_keysym_t));
    return header.nSyms;
}

std::uint16_t appendLevels(std::vector<std::uint8_t>& wire, const KeycodeLevels& levels) {
    xcb_xkb_key_sym_map_t header{};
    const xcb_keysym_t syms[2] = {levels.plain, levels.shifted};
    if (levels.plain != xkb::NO_SYMBOL || levels.shifted != xkb::NO_SYMBOL) {
        std::fill(std::begin(header.kt_index), std::end(header.kt_index), TWO_LEVEL_TYPE);
        header.groupInfo = 1;  // one group, groups wrap
        header.width = 2;
        header.nSyms = 2;
    }  // else no group and no symbol, as the server keeps a key bound to nothing
    return appendKey(wire, header, syms);
}

}  // namespace

bool KeySymWriter::ready(desktop::x11::X11Connection& x, xcb_connection_t* c) {
    const std::uint64_t generation = x.generation();
    if (generation_ != generation) {
        generation_ = generation;
        available_.reset();
    }
    if (!available_) {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xkb_id);
        bool usable = extension && extension->present;
        if (usable) {
            const auto reply =
                x.waitReply(xcb_xkb_use_extension_reply,
                            xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION));
            usable = reply && reply->supported;
        }
        available_ = usable;
    }
    return *available_;
}

bool KeySymWriter::writeRange(desktop::x11::X11Connection& x, xcb_connection_t* c,
                              const std::vector<KeycodeLevels>& levels) {
    const auto [low, high] = std::minmax_element(
        levels.begin(), levels.end(),
        [](const KeycodeLevels& a, const KeycodeLevels& b) { return a.keycode < b.keycode; });
    const xcb_keycode_t first = low->keycode;
    const int count = high->keycode - first + 1;
    const auto owned =
        x.waitReply(xcb_xkb_get_map_reply,
                    xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0,
                                    first, std::uint8_t(count), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    xcb_xkb_get_map_reply_t* reply = owned.get();
    if (!reply) {
        return false;
    }
    bool complete = (reply->present & XCB_XKB_MAP_PART_KEY_SYMS) && reply->firstKeySym == first &&
                    reply->nKeySyms == count;
    std::vector<std::uint8_t> wire;
    std::uint16_t totalSyms = 0;
    if (complete) {
        xcb_xkb_get_map_map_t map{};
        xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply), reply->nTypes, reply->nKeySyms,
                                   reply->nKeyActions, reply->totalActions,
                                   reply->totalKeyBehaviors, reply->virtualMods,
                                   reply->totalKeyExplicit, reply->totalModMapKeys,
                                   reply->totalVModMapKeys, reply->present, &map);
        xcb_keycode_t keycode = first;
        for (auto it = xcb_xkb_get_map_map_syms_rtrn_iterator(reply, &map); it.rem > 0;
             xcb_xkb_key_sym_map_next(&it), ++keycode) {
            const auto ours = std::find_if(levels.begin(), levels.end(),
                                           [&](const auto& l) { return l.keycode == keycode; });
            const std::uint16_t syms =
                ours != levels.end() ? appendLevels(wire, *ours)
                                     : appendKey(wire, *it.data, xcb_xkb_key_sym_map_syms(it.data));
            totalSyms = std::uint16_t(totalSyms + syms);
        }
        complete = keycode == first + count;
    }
    const xcb_keycode_t minKeycode = reply->minKeyCode;
    const xcb_keycode_t maxKeycode = reply->maxKeyCode;
    if (!complete) {
        return false;
    }
    // The server's own keycode range: another one would change the keyboard's. No
    // action is recomputed: the keys between keep theirs, ours have none.
    xcb_xkb_set_map(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0, minKeycode,
                    maxKeycode, 0, 0, first, std::uint8_t(count), totalSyms, 0, 0, 0, 0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0, wire.data());
    return true;
}

void KeySymWriter::write(desktop::x11::X11Connection& x, xcb_connection_t* c,
                         const std::vector<KeycodeLevels>& levels) {
    if (levels.empty()) {
        return;
    }
    if (ready(x, c) && writeRange(x, c, levels)) {
        return;
    }
    for (const KeycodeLevels& key : levels) {
        // A lone keysym would let the server derive the Shift level from its case.
        const xcb_keysym_t keysyms[2] = {key.plain, key.shifted};
        xcb_change_keyboard_mapping(c, 1, key.keycode, 2, keysyms);
    }
}

}  // namespace orv::actuate::x11
