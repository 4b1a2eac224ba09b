#include "listen/capture/x11/x11_windows.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace orv::listen::x11 {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
    return Reply<T>(reply, &std::free);
}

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

Atoms internAtoms(xcb_connection_t* c) {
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
        auto reply = own(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7]};
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom,
                                      xcb_atom_t type) {
    return xcb_get_property(c, 0, window, atom, type, 0, 1 << 16);
}

std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    auto reply = own(xcb_get_property_reply(c, cookie, nullptr));
    std::vector<std::uint32_t> values;
    if (!reply || reply->format != 32) {
        return values;
    }
    auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    values.assign(data, data + count);
    return values;
}

std::optional<std::string> text(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    auto reply = own(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) {
        return std::nullopt;
    }
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_window_t> topLevelWindows(xcb_connection_t* c, xcb_window_t root,
                                          const Atoms& atoms) {
    auto listed = cardinals(c, askProperty(c, root, atoms.clientList, XCB_ATOM_WINDOW));
    if (!listed.empty()) {
        return {listed.begin(), listed.end()};
    }
    std::vector<xcb_window_t> windows;
    auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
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
        auto attributes = own(xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED &&
            !attributes->override_redirect) {
            windows.push_back(children[i]);
        }
    }
    return windows;
}

std::vector<X11Monitor> monitors(xcb_connection_t* c, const xcb_screen_t* screen) {
    std::vector<X11Monitor> result;
    auto version = own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
        auto reply = own(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
        if (reply) {
            auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
            for (; it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                X11Monitor monitor;
                monitor.id = static_cast<std::uint32_t>(result.size() + 1);
                if (xcb_randr_monitor_info_outputs_length(info) > 0) {
                    monitor.id = xcb_randr_monitor_info_outputs(info)[0];
                }
                monitor.frame =
                    Rect{static_cast<double>(info->x), static_cast<double>(info->y),
                         static_cast<double>(info->width), static_cast<double>(info->height)};
                monitor.primary = info->primary != 0;
                result.push_back(monitor);
            }
        }
    }
    if (result.empty()) {
        result.push_back(X11Monitor{1,
                                    Rect{0, 0, static_cast<double>(screen->width_in_pixels),
                                         static_cast<double>(screen->height_in_pixels)},
                                    true});
    }
    return result;
}

}  // namespace

std::optional<X11Snapshot> readX11Snapshot() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(c, &xcb_disconnect);
    if (xcb_connection_has_error(c)) {
        return std::nullopt;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return std::nullopt;
    }
    const xcb_screen_t* screen = screens.data;
    const Atoms atoms = internAtoms(c);

    X11Snapshot snapshot;
    snapshot.monitors = monitors(c, screen);
    const X11Monitor* main = &snapshot.monitors.front();
    for (const auto& monitor : snapshot.monitors) {
        if (monitor.primary) {
            main = &monitor;
            break;
        }
    }
    const double originX = main->frame.x;
    const double originY = main->frame.y;
    for (auto& monitor : snapshot.monitors) {
        monitor.frame.x -= originX;
        monitor.frame.y -= originY;
    }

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
    for (xcb_window_t window : topLevelWindows(c, screen->root, atoms)) {
        pending.push_back(
            Pending{window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                    xcb_translate_coordinates(c, window, screen->root, 0, 0),
                    askProperty(c, window, atoms.wmPid, XCB_ATOM_CARDINAL),
                    askProperty(c, window, atoms.wmName, atoms.utf8),
                    askProperty(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
                    askProperty(c, window, atoms.wmState, XCB_ATOM_ATOM),
                    askProperty(c, window, atoms.windowType, XCB_ATOM_ATOM)});
    }
    for (const auto& p : pending) {
        auto attributes = own(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        auto geometry = own(xcb_get_geometry_reply(c, p.geometry, nullptr));
        auto position = own(xcb_translate_coordinates_reply(c, p.position, nullptr));
        auto pid = cardinals(c, p.pid);
        auto netName = text(c, p.netName);
        auto name = text(c, p.name);
        auto state = cardinals(c, p.state);
        auto type = cardinals(c, p.type);
        if (!attributes || !geometry || !position) {
            continue;  // the window went away meanwhile
        }
        X11Window window;
        window.id = p.window;
        if (!pid.empty() && pid[0] > 0 && pid[0] <= 0x7fffffff) {
            window.pid = static_cast<std::int32_t>(pid[0]);
        }
        window.title = netName ? netName : name;
        window.frame =
            Rect{position->dst_x - originX, position->dst_y - originY,
                 static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        for (std::uint32_t atom : state) {
            window.hidden = window.hidden || atom == atoms.stateHidden;
        }
        for (std::uint32_t atom : type) {
            window.desktop = window.desktop || atom == atoms.typeDesktop;
        }
        snapshot.windows.push_back(std::move(window));
    }
    return snapshot;
}

}  // namespace orv::listen::x11
