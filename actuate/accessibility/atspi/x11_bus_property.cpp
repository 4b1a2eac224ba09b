#include "actuate/accessibility/atspi/x11_bus_property.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcbext.h>

#include "common/desktop/x11/x11_connection.h"

namespace orv::actuate::atspi {

namespace {

using desktop::x11::X11Connection;
using desktop::x11::XGuard;
using Clock = std::chrono::steady_clock;

constexpr const char* PROPERTY = "AT_SPI_BUS";
// The longest address read back; a bus address is far shorter.
constexpr std::uint32_t MAX_WORDS = 1024;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The reply to request `sequence`, waiting for it no longer than `deadline`; nothing
// on an error reply, a broken connection or the deadline.
template <typename Reply>
Owned<Reply> replyBy(xcb_connection_t* c, unsigned int sequence, Clock::time_point deadline) {
    xcb_flush(c);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
            std::free(error);
            return Owned<Reply>(static_cast<Reply*>(reply));
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (xcb_connection_has_error(c) || left.count() <= 0) {
            return nullptr;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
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

RootBusProperty publishBusOnRootWindow(const std::string& address, int timeoutMs) {
    if (!isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return RootBusProperty::kNoDisplay;
    }
    X11Connection x;
    XGuard guard(x);
    xcb_connection_t* c = x.get();
    if (!c) {
        return RootBusProperty::kFailed;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto atom = replyBy<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, 0, std::strlen(PROPERTY), PROPERTY).sequence, deadline);
    if (!atom) {
        return RootBusProperty::kFailed;
    }
    auto read = [&] {
        return replyBy<xcb_get_property_reply_t>(
            c,
            xcb_get_property(c, 0, x.root(), atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_WORDS)
                .sequence,
            deadline);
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
