// What the answers to pings prove, against a real X server: the test plays the client
// that has the keyboard focus and decides which pings it answers, so every outcome is
// the answer's doing, not the timing's.
#include <poll.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actuate/input/x11/client_ping.h"
#include "tests/harness/desktop_session.h"

namespace orv::testing {
namespace {

using actuate::x11::ClientPings;
using desktop::x11::X11Connection;
using desktop::x11::XGuard;
using Clock = std::chrono::steady_clock;

// The answer that must come when one is expected; one that must not is waited for this
// long (the test then checks that nothing was proven, not how long that took).
constexpr std::chrono::milliseconds kAnswerBound{10000};
constexpr std::chrono::milliseconds kNoAnswerWait{300};

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// A focused top-level window that takes part in the ping protocol, on a connection of
// its own, answering only the pings the test tells it to.
class PingedClient {
  public:
    static std::unique_ptr<PingedClient> open(std::string* error) {
        auto client = std::unique_ptr<PingedClient>(new PingedClient);
        client->c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(client->c_)) {
            *error = "no connection to the X server";
            return nullptr;
        }
        xcb_connection_t* c = client->c_;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        client->root_ = screen->root;
        client->window_ = xcb_generate_id(c);
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, client->window_, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                          &mask);
        client->protocols_ = internAtom(c, "WM_PROTOCOLS");
        client->ping_ = internAtom(c, "_NET_WM_PING");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, client->window_, client->protocols_,
                            XCB_ATOM_ATOM, 32, 1, &client->ping_);
        xcb_map_window(c, client->window_);
        xcb_flush(c);
        if (!client->next(XCB_MAP_NOTIFY)) {
            *error = "the window was never mapped";
            return nullptr;
        }
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, client->window_, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return client;
    }
    ~PingedClient() {
        if (c_) {
            xcb_disconnect(c_);
        }
    }

    // Reads the next `count` pings in the order they came.
    bool receive(std::size_t count) {
        while (pings_.size() < count) {
            auto event = next(XCB_CLIENT_MESSAGE);
            if (!event) {
                return false;
            }
            xcb_client_message_event_t message;
            std::memcpy(&message, event->data(), sizeof message);
            if (message.type == protocols_ && message.data.data32[0] == ping_) {
                pings_.push_back(message);
            }
        }
        return true;
    }

    // Answers ping `index` as a toolkit does: sent back to the root window; a changed
    // token stands for an answer to a ping nobody sent.
    void answer(std::size_t index, std::uint32_t tokenChange = 0) {
        xcb_client_message_event_t reply = pings_.at(index);
        reply.window = root_;
        reply.data.data32[1] += tokenChange;
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&reply));
        // A round trip: the server has delivered the answer once this returns.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

  private:
    PingedClient() = default;

    // The next event of the type, skipping the others; nothing within kAnswerBound.
    std::optional<std::vector<char>> next(std::uint8_t type) {
        const auto deadline = Clock::now() + kAnswerBound;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const bool wanted = (event->response_type & 0x7f) == type;
                std::vector<char> bytes(reinterpret_cast<char*>(event),
                                        reinterpret_cast<char*>(event) + 32);
                std::free(event);
                if (wanted) {
                    return bytes;
                }
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        return std::nullopt;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0, window_ = 0;
    xcb_atom_t protocols_ = 0, ping_ = 0;
    std::vector<xcb_client_message_event_t> pings_;
};

class ClientPingsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        session_ = DesktopSession::start({.dbus = false}, &error).release();
        ASSERT_NE(session_, nullptr) << error;
        ::setenv("DISPLAY", session_->display().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    static DesktopSession* session_;
};
DesktopSession* ClientPingsTest::session_ = nullptr;

// The pinged client, and our side: a connection (held) with its pings.
struct Scene {
    std::unique_ptr<PingedClient> client;
    X11Connection x;
    XGuard guard{x};
    ClientPings pings{x};

    // A scene whose client is up and focused; nothing (and why) when it is not.
    static std::unique_ptr<Scene> open(std::string* error) {
        auto scene = std::make_unique<Scene>();
        scene->client = PingedClient::open(error);
        return scene->client ? std::move(scene) : nullptr;
    }
};

struct AnswerCase {
    const char* name;
    std::vector<std::size_t> answered;  // which of the two pings the client answers
    std::uint32_t tokenChange;          // non-zero: the answers name no ping we sent
    bool firstProven, secondProven;     // events sent before the first / second ping read
};

// Two pings are sent, one after the other, as after two batches of keys.
TEST_F(ClientPingsTest, AnAnswerProvesWhatWasSentBeforeItsPingAndNothingAfter) {
    const AnswerCase cases[] = {
        {"nothing answered", {}, 0, false, false},
        {"the first answered, the second still due", {0}, 0, true, false},
        // The client reads in order: it cannot answer the second before reading the first.
        {"the second answered", {1}, 0, true, true},
        {"both answered", {0, 1}, 0, true, true},
        {"answers naming pings never sent", {0, 1}, 1000, false, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto scene = Scene::open(&error);
        ASSERT_NE(scene, nullptr) << error;
        auto& [client, x, guard, pings] = *scene;
        const auto beforeFirst = Clock::now();
        ASSERT_TRUE(pings.send());
        const auto beforeSecond = Clock::now();
        ASSERT_TRUE(pings.send());
        ASSERT_TRUE(client->receive(2));
        for (const std::size_t index : c.answered) {
            client->answer(index, c.tokenChange);
        }
        // What is proven is waited for within the bound; what is not is looked for a
        // little while, and must still not be proven. The first wait reads every answer
        // that came, so the checks below see them all.
        EXPECT_EQ(pings.awaitReadBefore(beforeFirst, c.firstProven ? kAnswerBound : kNoAnswerWait),
                  c.firstProven);
        EXPECT_EQ(
            pings.awaitReadBefore(beforeSecond, c.secondProven ? kAnswerBound : kNoAnswerWait),
            c.secondProven);
        EXPECT_EQ(pings.readBefore(beforeFirst), c.firstProven);
        EXPECT_EQ(pings.readBefore(beforeSecond), c.secondProven);
        // Nothing sent after the last ping is ever proven by these answers.
        EXPECT_FALSE(pings.readBefore(Clock::now()));
    }
}

TEST_F(ClientPingsTest, AnAnswerThatCameWhileNobodyWaitedStillCounts) {
    std::string error;
    const auto scene = Scene::open(&error);
    ASSERT_NE(scene, nullptr) << error;
    auto& [client, x, guard, pings] = *scene;
    const auto before = Clock::now();
    ASSERT_TRUE(pings.send());
    ASSERT_TRUE(client->receive(1));
    client->answer(0);
    // Other uses of the connection read the answer and must hand it on: the answer
    // was delivered before this round trip's reply, and the next use reads it.
    ASSERT_TRUE(x.sync());
    x.get();
    EXPECT_TRUE(pings.readBefore(before));
}

TEST_F(ClientPingsTest, AWaitWithNothingOutstandingSendsItsOwnPing) {
    std::string error;
    const auto scene = Scene::open(&error);
    ASSERT_NE(scene, nullptr) << error;
    auto& [client, x, guard, pings] = *scene;
    ASSERT_TRUE(pings.send());
    ASSERT_TRUE(client->receive(1));
    client->answer(0);
    const auto later = Clock::now();
    // The answered ping was sent before `later`: a wait for `later` asks anew, and is
    // proven once that second ping is answered.
    EXPECT_FALSE(pings.awaitReadBefore(later, kNoAnswerWait));
    ASSERT_TRUE(client->receive(2));
    client->answer(1);
    EXPECT_TRUE(pings.awaitReadBefore(later, kAnswerBound));
}

// Our connection's own event mask on the root window.
std::uint32_t rootMask(X11Connection& x) {
    xcb_connection_t* c = x.get();
    auto* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, x.root()), nullptr);
    const std::uint32_t mask = reply ? reply->your_event_mask : ~0u;
    std::free(reply);
    return mask;
}

// Watching the root brings every window made, moved or closed on the desktop: only
// while an answer is due.
TEST_F(ClientPingsTest, TheRootIsWatchedOnlyWhileAnAnswerIsDue) {
    std::string error;
    const auto scene = Scene::open(&error);
    ASSERT_NE(scene, nullptr) << error;
    auto& [client, x, guard, pings] = *scene;
    EXPECT_EQ(rootMask(x), 0u);
    const auto before = Clock::now();
    ASSERT_TRUE(pings.send());
    EXPECT_EQ(rootMask(x), std::uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY));
    ASSERT_TRUE(client->receive(1));
    client->answer(0);
    ASSERT_TRUE(pings.awaitReadBefore(before, kAnswerBound));
    EXPECT_EQ(rootMask(x), 0u);
    // A ping left unanswered keeps the mask until its keys no longer matter.
    ASSERT_TRUE(pings.send());
    EXPECT_EQ(rootMask(x), std::uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY));
    pings.reset();
    EXPECT_EQ(rootMask(x), 0u);
}

}  // namespace
}  // namespace orv::testing
