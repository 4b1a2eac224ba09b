#include "actuate/input/x11/client_ping.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace orv::actuate::x11 {

namespace {

constexpr int MAX_TREE_DEPTH = 16;

std::optional<xcb_atom_t> atom(X11Connection& x, xcb_connection_t* c, std::string_view name) {
    const auto reply = x.waitReply(xcb_intern_atom_reply,
                                   xcb_intern_atom(c, 1, std::uint16_t(name.size()), name.data()));
    if (!reply) {
        return std::nullopt;
    }
    const xcb_atom_t value = reply->atom;
    return value == XCB_ATOM_NONE ? std::nullopt : std::optional(value);
}

bool answersPing(X11Connection& x, xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols,
                 xcb_atom_t ping) {
    const auto reply = x.waitReply(xcb_get_property_reply,
                                   xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 64));
    if (!reply) {
        return false;
    }
    bool found = false;
    if (reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count && !found; ++i) {
            found = atoms[i] == ping;
        }
    }
    return found;
}

// The deepest window under the pointer.
xcb_window_t windowUnderPointer(X11Connection& x, xcb_connection_t* c, xcb_window_t root) {
    xcb_window_t window = root;
    for (int depth = 0; depth < MAX_TREE_DEPTH; ++depth) {
        const auto reply = x.waitReply(xcb_query_pointer_reply, xcb_query_pointer(c, window));
        const xcb_window_t child = reply ? reply->child : xcb_window_t(XCB_WINDOW_NONE);
        if (child == XCB_WINDOW_NONE) {
            break;
        }
        window = child;
    }
    return window;
}

// The window itself or its nearest ancestor that takes part in the ping protocol.
std::optional<xcb_window_t> pingTarget(X11Connection& x, xcb_connection_t* c, xcb_window_t root,
                                       xcb_atom_t protocols, xcb_atom_t ping) {
    const auto focus = x.waitReply(xcb_get_input_focus_reply, xcb_get_input_focus(c));
    if (!focus) {
        return std::nullopt;
    }
    xcb_window_t window = focus->focus;
    if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root) {
        window = windowUnderPointer(x, c, root);
    }
    for (int depth = 0; depth < MAX_TREE_DEPTH && window != root && window != XCB_WINDOW_NONE;
         ++depth) {
        if (answersPing(x, c, window, protocols, ping)) {
            return window;
        }
        const auto tree = x.waitReply(xcb_query_tree_reply, xcb_query_tree(c, window));
        if (!tree) {
            return std::nullopt;
        }
        window = tree->parent;
    }
    return std::nullopt;
}

void selectRootEvents(xcb_connection_t* c, xcb_window_t root, std::uint32_t mask) {
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
}

// At most this many pings wait for their answers; older ones are forgotten (a later
// answer proves as much).
constexpr std::size_t MAX_OUTSTANDING = 64;

}  // namespace

ClientPings::ClientPings(X11Connection& x) : x_(x) {
    x_.setEventHandler([this](const xcb_generic_event_t& event) { take(event); });
}

ClientPings::~ClientPings() {
    x_.setEventHandler(nullptr);
}

void ClientPings::reset() {
    outstanding_.clear();
    provenAt_.reset();
    if (watching_ && generation_ == x_.generation()) {
        if (xcb_connection_t* c = x_.get()) {
            watchRoot(c);
        }
    }
}

void ClientPings::watchRoot(xcb_connection_t* c) {
    // Answers come to the root window, for clients that watch its substructure. The
    // mask stays while any ping is unanswered, so that an answer that comes while nobody
    // waits is still counted, and no longer: on a desktop every window that is made,
    // moved or closed is one more event for us to read.
    const bool wanted = !outstanding_.empty();
    if (wanted != watching_) {
        selectRootEvents(c, x_.root(), wanted ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : 0);
        watching_ = wanted;
        x_.flush();
    }
}

std::optional<ClientPings::Atoms> ClientPings::prepare(xcb_connection_t* c) {
    if (generation_ == x_.generation() && atoms_) {
        return atoms_;
    }
    // A new connection: nothing sent on the old one counts, and its mask is gone with it.
    watching_ = false;
    reset();
    atoms_.reset();
    generation_ = x_.generation();
    const auto protocols = atom(x_, c, "WM_PROTOCOLS");
    const auto ping = atom(x_, c, "_NET_WM_PING");
    if (!protocols || !ping) {
        return std::nullopt;
    }
    atoms_ = Atoms{*protocols, *ping};
    return atoms_;
}

void ClientPings::take(const xcb_generic_event_t& event) {
    if (!atoms_ || (event.response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
        return;
    }
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
    if (message.type != atoms_->protocols || message.format != 32 ||
        message.data.data32[0] != atoms_->ping) {
        return;
    }
    // The client reads in order: the answer to one ping proves every earlier one read.
    const std::uint32_t token = message.data.data32[1];
    for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
        if (it->token == token) {
            provenAt_ = std::max(provenAt_.value_or(it->at), it->at);
            outstanding_.erase(outstanding_.begin(), it + 1);
            return;
        }
    }
}

bool ClientPings::send() {
    xcb_connection_t* c = x_.get();
    if (!c) {
        return false;
    }
    const auto atoms = prepare(c);
    if (!atoms) {
        return false;
    }
    const auto target = pingTarget(x_, c, x_.root(), atoms->protocols, atoms->ping);
    if (!target) {
        return false;
    }
    const auto at = Clock::now();
    const std::uint32_t token = ++nextToken_;
    outstanding_.push_back({token, at});
    if (outstanding_.size() > MAX_OUTSTANDING) {
        outstanding_.pop_front();
    }
    watchRoot(c);  // before the ping goes out, so that its answer finds the mask
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *target;
    message.type = atoms->protocols;
    message.data.data32[0] = atoms->ping;
    message.data.data32[1] = token;  // the time stamp field; the client sends it back
    message.data.data32[2] = *target;
    xcb_send_event(c, 0, *target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    x_.flush();
    return true;
}

bool ClientPings::readBefore(Clock::time_point sentBefore) const {
    return provenAt_ && sentBefore < *provenAt_;
}

bool ClientPings::awaitReadBefore(Clock::time_point sentBefore, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool asked = false;
    for (;;) {
        xcb_connection_t* c = x_.get();  // reads what arrived
        if (!c) {
            return false;
        }
        if (readBefore(sentBefore)) {
            watchRoot(c);
            return true;
        }
        if (!asked) {
            asked = true;
            const bool covered = std::any_of(outstanding_.begin(), outstanding_.end(),
                                             [&](const Sent& s) { return s.at > sentBefore; });
            if (!covered && !send()) {
                return false;
            }
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left.count()) + 1);
    }
}

}  // namespace orv::actuate::x11
