#include "common/desktop/x11/x11_windows.h"

#include <xcb/xcb.h>

#include <cstring>

namespace orv::desktop::x11 {
namespace {

struct Atoms {
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
    xcb_atom_t wmName = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t stateHidden = XCB_ATOM_NONE;
    xcb_atom_t windowType = XCB_ATOM_NONE;
    xcb_atom_t typeDesktop = XCB_ATOM_NONE;
};

Atoms internAtoms(X11Connection& x, xcb_connection_t* c) {
    const char* names[] = {"_NET_CLIENT_LIST",    "_NET_WM_PID",
                           "_NET_WM_NAME",        "UTF8_STRING",
                           "_NET_WM_STATE",       "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"};
    xcb_intern_atom_cookie_t cookies[8];
    for (int i = 0; i < 8; ++i) {
        cookies[i] =
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    }
    xcb_atom_t atoms[8];
    for (int i = 0; i < 8; ++i) {
        auto reply = x.waitReply(xcb_intern_atom_reply, cookies[i]);
        atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7]};
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                      xcb_atom_t type) {
    return xcb_get_property(c, 0, window, atom, type, 0, 1 << 16);
}

std::vector<std::uint32_t> cardinals(X11Connection& x, xcb_get_property_cookie_t cookie) {
    auto reply = x.waitReply(xcb_get_property_reply, cookie);
    std::vector<std::uint32_t> values;
    if (!reply || reply->format != 32) {
        return values;
    }
    auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    values.assign(data, data + count);
    return values;
}

std::optional<std::string> text(X11Connection& x, xcb_get_property_cookie_t cookie) {
    auto reply = x.waitReply(xcb_get_property_reply, cookie);
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) {
        return std::nullopt;
    }
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_window_t> topLevelWindows(X11Connection& x, xcb_connection_t* c,
                                          const Atoms& atoms) {
    const xcb_window_t root = x.root();
    auto listed = cardinals(x, askProperty(c, root, atoms.clientList, XCB_ATOM_WINDOW));
    if (!listed.empty()) {
        return {listed.begin(), listed.end()};
    }
    std::vector<xcb_window_t> windows;
    auto tree = x.waitReply(xcb_query_tree_reply, xcb_query_tree(c, root));
    if (!tree) {
        return windows;
    }
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < count; ++i) {
        cookies.push_back(xcb_get_window_attributes(c, children[i]));
    }
    for (int i = 0; i < count; ++i) {
        auto attributes = x.waitReply(xcb_get_window_attributes_reply, cookies[i]);
        if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED &&
            !attributes->override_redirect) {
            windows.push_back(children[i]);
        }
    }
    return windows;
}

}  // namespace

std::optional<std::vector<Window>> readWindows(X11Connection& x, Point origin) {
    xcb_connection_t* c = x.get();
    if (!c) {
        return std::nullopt;
    }
    const Atoms atoms = internAtoms(x, c);
    const double originX = origin.x;
    const double originY = origin.y;

    // Every request of every window goes out before the first reply is read: one round
    // trip for the whole list instead of several per window.
    struct Pending {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t pid, netName, name, state, type;
    };
    std::vector<Pending> pending;
    std::vector<Window> windows;
    for (xcb_window_t window : topLevelWindows(x, c, atoms)) {
        pending.push_back(
            Pending{window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                    xcb_translate_coordinates(c, window, x.root(), 0, 0),
                    askProperty(c, window, atoms.wmPid, XCB_ATOM_CARDINAL),
                    askProperty(c, window, atoms.wmName, atoms.utf8),
                    askProperty(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
                    askProperty(c, window, atoms.wmState, XCB_ATOM_ATOM),
                    askProperty(c, window, atoms.windowType, XCB_ATOM_ATOM)});
    }
    for (const auto& p : pending) {
        auto attributes = x.waitReply(xcb_get_window_attributes_reply, p.attributes);
        auto geometry = x.waitReply(xcb_get_geometry_reply, p.geometry);
        auto position = x.waitReply(xcb_translate_coordinates_reply, p.position);
        auto pid = cardinals(x, p.pid);
        auto netName = text(x, p.netName);
        auto name = text(x, p.name);
        auto state = cardinals(x, p.state);
        auto type = cardinals(x, p.type);
        if (!attributes || !geometry || !position) {
            continue;  // the window went away meanwhile
        }
        Window window;
        window.id = p.window;
        if (!pid.empty() && pid[0] > 0 && pid[0] <= 0x7fffffff) {
            window.pid = static_cast<std::int32_t>(pid[0]);
        }
        window.title = netName ? netName : name;
        window.frame =
            Frame{position->dst_x - originX, position->dst_y - originY,
                  static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        for (std::uint32_t atom : state) {
            window.hidden = window.hidden || atom == atoms.stateHidden;
        }
        for (std::uint32_t atom : type) {
            window.desktop = window.desktop || atom == atoms.typeDesktop;
        }
        windows.push_back(std::move(window));
    }
    if (!x.check()) {
        return std::nullopt;
    }
    return windows;
}

}  // namespace orv::desktop::x11
