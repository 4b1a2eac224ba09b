#include "actuate/input/x11/client_ping.h"

#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace orv::actuate::x11 {

namespace {

constexpr int MAX_TREE_DEPTH = 16;

std::optional<xcb_atom_t> atom(xcb_connection_t* c, std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, std::uint16_t(name.size()), name.data()), nullptr);
    if (!reply) {
        return std::nullopt;
    }
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value == XCB_ATOM_NONE ? std::nullopt : std::optional(value);
}

bool answersPing(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t ping) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (!reply) {
        return false;
    }
    bool found = false;
    if (reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i) {
            found = atoms[i] == ping;
        }
    }
    std::free(reply);
    return found;
}

// The deepest window under the pointer.
xcb_window_t windowUnderPointer(xcb_connection_t* c, xcb_window_t root) {
    xcb_window_t window = root;
    for (int depth = 0; depth < MAX_TREE_DEPTH; ++depth) {
        auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr);
        const xcb_window_t child = reply ? reply->child : XCB_WINDOW_NONE;
        std::free(reply);
        if (child == XCB_WINDOW_NONE) {
            break;
        }
        window = child;
    }
    return window;
}

// The window itself or its nearest ancestor that takes part in the ping protocol.
std::optional<xcb_window_t> pingTarget(xcb_connection_t* c, xcb_window_t root, xcb_atom_t protocols,
                                       xcb_atom_t ping) {
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus) {
        return std::nullopt;
    }
    xcb_window_t window = focus->focus;
    std::free(focus);
    if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root) {
        window = windowUnderPointer(c, root);
    }
    for (int depth = 0; depth < MAX_TREE_DEPTH && window != root && window != XCB_WINDOW_NONE;
         ++depth) {
        if (answersPing(c, window, protocols, ping)) {
            return window;
        }
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) {
            return std::nullopt;
        }
        window = tree->parent;
        std::free(tree);
    }
    return std::nullopt;
}

bool isPong(const xcb_generic_event_t* event, xcb_atom_t protocols, xcb_atom_t ping,
            std::uint32_t token) {
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return false;
    }
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    return message->type == protocols && message->format == 32 && message->data.data32[0] == ping &&
           message->data.data32[1] == token;
}

void selectRootEvents(xcb_connection_t* c, xcb_window_t root, std::uint32_t mask) {
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

bool pingFocusedClient(X11Connection& x, std::chrono::milliseconds timeout) {
    static std::uint32_t tokens = 0;
    xcb_connection_t* c = x.get();
    if (!c) {
        return false;
    }
    const auto protocols = atom(c, "WM_PROTOCOLS");
    const auto ping = atom(c, "_NET_WM_PING");
    if (!protocols || !ping) {
        return false;
    }
    const auto target = pingTarget(c, x.root(), *protocols, *ping);
    if (!target) {
        return false;
    }
    // The answer goes to the root window for clients that watch its substructure.
    selectRootEvents(c, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    const std::uint32_t token = ++tokens;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *target;
    message.type = *protocols;
    message.data.data32[0] = *ping;
    message.data.data32[1] = token;  // the time stamp field; the client sends it back
    message.data.data32[2] = *target;
    xcb_send_event(c, 0, *target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    while (!answered && !xcb_connection_has_error(c)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            answered = answered || isPong(event, *protocols, *ping, token);
            std::free(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answered || left.count() <= 0) {
            break;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left.count()) + 1);
    }
    selectRootEvents(c, x.root(), 0);
    x.sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        std::free(event);  // root events that came before the mask was cleared
    }
    return answered;
}

}  // namespace orv::actuate::x11
