#include "actuate/accessibility/atspi/x11_bus_property.h"

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include "common/desktop/x11/x11_connection.h"

namespace orv::actuate::atspi {

namespace {

using desktop::x11::X11Connection;
using desktop::x11::XGuard;

constexpr const char* PROPERTY = "AT_SPI_BUS";
// The longest address read back; a bus address is far shorter.
constexpr std::uint32_t MAX_WORDS = 1024;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The property's value when it is an 8-bit string; nothing when it is not there.
std::optional<std::string> stringValue(const xcb_get_property_reply_t& reply) {
    if (reply.type != XCB_ATOM_STRING || reply.format != 8) {
        return std::nullopt;
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(&reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
}

}  // namespace

RootBusProperty publishBusOnRootWindow(const std::string& address) {
    if (!isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return RootBusProperty::kNoDisplay;
    }
    X11Connection x;
    XGuard guard(x);
    xcb_connection_t* c = x.get();
    if (!c) {
        return RootBusProperty::kFailed;
    }
    auto atom =
        x.waitReply(xcb_intern_atom_reply, xcb_intern_atom(c, 0, std::strlen(PROPERTY), PROPERTY));
    if (!atom) {
        return RootBusProperty::kFailed;
    }
    auto read = [&] {
        return x.waitReply(
            xcb_get_property_reply,
            xcb_get_property(c, 0, x.root(), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_WORDS));
    };
    auto current = read();
    if (!current) {
        return RootBusProperty::kFailed;
    }
    if (current->type != XCB_ATOM_NONE) {
        return RootBusProperty::kThere;
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, x.root(), atom->atom, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(address.size()), address.data());
    // A refused change would come back as an error event, not as a reply: the property
    // is read back instead.
    auto written = read();
    if (!written || stringValue(*written) != address) {
        return RootBusProperty::kFailed;
    }
    return RootBusProperty::kPublished;
}

}  // namespace orv::actuate::atspi
