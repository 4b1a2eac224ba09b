// Binding keysyms to several keycodes with one keymap change.
//
// Every keymap change request is one change notice for every client, and a GTK client
// answers each notice by fetching the whole keymap again and rebuilding its key tables.
// Spare keycodes lie scattered over the keyboard (8, 93, 97, 103, ... on Xvfb), and the
// core protocol's change request covers one contiguous range whose keys it retypes
// from their symbols alone, so through the core protocol each keycode is a request of
// its own. The X keyboard extension's SetMap takes a range with each key's types
// given: the keys between the ones we bind are written back exactly as they were read
// a moment before, their types, widths and actions untouched, and the whole step is one
// notice.
//
// Between that read and the write another client's change to a key inside the range
// would be undone; the window is one round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include "actuate/input/xkb/spare_key_slots.h"
#include "common/desktop/x11/x11_connection.h"

namespace orv::actuate::x11 {

using xkb::KeycodeLevels;

class KeySymWriter {
  public:
    // Gives every keycode its two levels (TWO_LEVEL type; both levels empty empties the
    // key) in one request. Falls back on one core request per keycode when the server
    // lacks the extension or the keys could not be read. `generation` names the
    // connection, on which the extension is set up once. `c` is `x`'s live connection;
    // replies are waited for through `x`'s bounded wait.
    void write(desktop::x11::X11Connection& x, xcb_connection_t* c,
               const std::vector<KeycodeLevels>& levels);

  private:
    bool ready(desktop::x11::X11Connection& x, xcb_connection_t* c);
    bool writeRange(desktop::x11::X11Connection& x, xcb_connection_t* c,
                    const std::vector<KeycodeLevels>& levels);

    std::uint64_t generation_ = 0;
    std::optional<bool> available_;  // on the connection named by generation_
};

}  // namespace orv::actuate::x11
