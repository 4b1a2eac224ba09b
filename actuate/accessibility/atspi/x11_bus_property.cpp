#include "actuate/accessibility/atspi/x11_bus_property.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/desktop/x11/x11_connection.h"

namespace orv::actuate::atspi {

namespace {

using desktop::x11::X11Connection;
using desktop::x11::XGuard;

constexpr const char* PROPERTY = "AT_SPI_BUS";

struct Free {
    void operator()(void* p) const { std::free(p); }
};

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

RootBusProperty publishBusOnRootWindow(const std::string& address) {
    if (!set("DISPLAY") || set("WAYLAND_DISPLAY")) {
        return RootBusProperty::kNoDisplay;
    }
    X11Connection x;
    XGuard guard(x);
    xcb_connection_t* c = x.get();
    if (!c) {
        return RootBusProperty::kFailed;
    }
    std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(PROPERTY), PROPERTY), nullptr));
    if (!atom) {
        return RootBusProperty::kFailed;
    }
    std::unique_ptr<xcb_get_property_reply_t, Free> current(xcb_get_property_reply(
        c, xcb_get_property(c, 0, x.root(), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!current) {
        return RootBusProperty::kFailed;
    }
    if (current->type != XCB_ATOM_NONE) {
        return RootBusProperty::kThere;
    }
    xcb_void_cookie_t change =
        xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, x.root(), atom->atom, XCB_ATOM_STRING,
                                    8, static_cast<std::uint32_t>(address.size()), address.data());
    std::unique_ptr<xcb_generic_error_t, Free> error(xcb_request_check(c, change));
    return error ? RootBusProperty::kFailed : RootBusProperty::kPublished;
}

}  // namespace orv::actuate::atspi
