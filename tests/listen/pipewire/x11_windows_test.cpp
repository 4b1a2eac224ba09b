// The X11 reader of the desktop against a real X server: top-level windows
// with their owner, title, frame and state, RandR monitors in global coordinates (origin
// at the primary monitor), and no snapshot at all once the server is gone.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

#include "common/desktop/x11/x11_desktop_source.h"
#include "tests/harness/desktop_session.h"
#include "tests/listen/pipewire/audio_fixtures.h"

namespace orv::testing {
namespace {

using X11Snapshot = desktop::Desktop;
using X11Window = desktop::Window;

// A fresh source each time, as a new program would read it.
std::optional<desktop::Desktop> readX11Snapshot() {
    return desktop::x11::makeX11DesktopSource()->read();
}

const X11Window* findTitled(const X11Snapshot& snapshot, const std::string& title) {
    for (const auto& window : snapshot.windows) {
        if (window.title == title) {
            return &window;
        }
    }
    return nullptr;
}

// Marks the window hidden the way a window manager does when it minimises it.
void setHidden(std::uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        1, &hidden);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

TEST(X11Windows, WindowsMonitorsAndTheMainMonitorsOrigin) {
    SessionOptions options;
    options.audio = true;  // the player opens its window and then plays
    options.monitors = 2;
    options.primaryMonitor = false;
    options.width = 1280;
    options.height = 800;
    std::string error;
    auto session = DesktopSession::start(options, &error);
    ASSERT_TRUE(session) << error;
    session->exportToThisProcess();

    const std::string apps = session->directory() + "/apps";
    auto player =
        startTonePlayer(*session, copyExecutable(ORV_TONE_PLAYER, apps, "orv-tone-window"),
                        {"--window-title", "Meeting chat"}, &error);
    ASSERT_TRUE(player.process) << error;
    std::uint32_t windowId = 0;
    for (const auto& line : player.lines) {
        if (line.rfind("window ", 0) == 0) {
            windowId = static_cast<std::uint32_t>(std::stoul(line.substr(7)));
        }
    }
    ASSERT_NE(windowId, 0u);

    // No primary monitor: the first one is the main one.
    auto snapshot = readX11Snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->monitors.size(), 2u);
    EXPECT_EQ(snapshot->monitors[0].frame.x, 0);
    EXPECT_EQ(snapshot->monitors[0].frame.width, 640);
    EXPECT_EQ(snapshot->monitors[1].frame.x, 640);
    EXPECT_EQ(snapshot->monitors[1].frame.height, 800);
    EXPECT_NE(snapshot->monitors[0].id, snapshot->monitors[1].id);
    const X11Window* window = findTitled(*snapshot, "Meeting chat");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->id, windowId);
    EXPECT_EQ(window->pid, player.process->pid);
    EXPECT_EQ(window->frame.x, 100);
    EXPECT_EQ(window->frame.y, 80);
    EXPECT_EQ(window->frame.width, 640);
    EXPECT_EQ(window->frame.height, 400);
    EXPECT_TRUE(window->viewable);
    EXPECT_FALSE(window->hidden);

    // The right-hand monitor made primary: everything is measured from its corner, so
    // the left-hand monitor and the window on it have negative x.
    ASSERT_TRUE(session->xrandr({"--delmonitor", "orv-1"})) << session->lastError();
    ASSERT_TRUE(session->xrandr({"--setmonitor", "*orv-1", "640/169x800/211+640+0", "none"}))
        << session->lastError();
    ASSERT_NO_FATAL_FAILURE(setHidden(windowId));
    snapshot = readX11Snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->monitors.size(), 2u);
    // The server lists the primary monitor first.
    EXPECT_TRUE(snapshot->monitors[0].primary);
    EXPECT_EQ(snapshot->monitors[0].frame.x, 0);
    EXPECT_EQ(snapshot->monitors[1].frame.x, -640);
    EXPECT_EQ(snapshot->monitors[1].frame.width, 640);
    window = findTitled(*snapshot, "Meeting chat");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame.x, 100 - 640);
    EXPECT_TRUE(window->hidden);

    // The server gone: no snapshot, and no crash.
    ASSERT_TRUE(session->stopX()) << session->lastError();
    EXPECT_FALSE(readX11Snapshot());
}

// A server that stops answering (SIGSTOP) leaves the reader with no snapshot, as without
// a server, whether its connection was made before or is made while the server is
// stopped; once the server runs again the desktop is read as before.
TEST(X11Windows, NoSnapshotWhileTheServerAnswersNothing) {
    std::string error;
    auto session = DesktopSession::start({.dbus = false}, &error);
    ASSERT_TRUE(session) << error;
    session->exportToThisProcess();
    auto connected = desktop::x11::makeX11DesktopSource();
    ASSERT_TRUE(connected->read());

    ASSERT_TRUE(session->pauseX()) << session->lastError();
    auto fresh = desktop::x11::makeX11DesktopSource();
    for (desktop::DesktopSource* source : {connected.get(), fresh.get()}) {
        const char* which = source == connected.get() ? "connected before" : "connecting during";
        auto reading = std::async(std::launch::async, [source] { return source->read(); });
        // Far beyond the reader's own bound: only a read that waits unbounded gets here.
        if (reading.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            ADD_FAILURE() << which << ": the read did not end while the server was stopped";
            ASSERT_TRUE(session->resumeX()) << session->lastError();  // lets the read end
            reading.wait();
            return;
        }
        EXPECT_FALSE(reading.get()) << which;
    }

    ASSERT_TRUE(session->resumeX()) << session->lastError();
    const auto snapshot = desktop::x11::makeX11DesktopSource()->read();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->monitors.size(), 1u);
}

}  // namespace
}  // namespace orv::testing
