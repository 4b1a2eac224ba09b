// The KWin reader of the desktop against KWin headless: windows from a script KWin runs,
// in KWin's order and in global coordinates (a click at a listed window's point lands
// there), and the rule that only the compositor's own bus name is asked.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/dbus/dbus_client.h"
#include "common/dbus/session_bus.h"
#include "common/desktop/kwin/kwin_scripting.h"
#include "common/desktop/kwin/kwin_workspace.h"
#include "common/desktop/wayland/wayland_desktop_source.h"
#include "tests/actuate/x11/x11_test_session.h"

namespace orv::testing {
namespace {

using desktop::Window;

// Where a window of `pid` is in the list; -1 when it is not.
int indexOf(const desktop::Desktop& d, pid_t pid) {
    for (std::size_t i = 0; i < d.windows.size(); ++i) {
        if (d.windows[i].pid == pid) {
            return int(i);
        }
    }
    return -1;
}

TEST(KwinDesktop, WindowsInKwinsOrderAndInGlobalCoordinates) {
    // No output at KWin's origin: the first is the main one, and everything is measured
    // from its corner (100, 50); the second lies left of it.
    std::string error;
    auto session =
        DesktopSession::start({.x11 = false,
                               .kwin = KwinOptions{.outputs = 2,
                                                   .fakeInputPrograms = {ORV_ACTUATE_BINARY},
                                                   .positions = {{100, 50}, {-1180, 50}}}},
                              &error);
    ASSERT_TRUE(session) << error;
    session->exportToThisProcess();
    auto env = session->environment();
    env.insert(env.end(), {"NO_AT_BRIDGE=1", "GDK_BACKEND=wayland", "ORV_FIXTURE_FULLSCREEN=1"});
    auto first = InputFixture::start(env, &error);
    ASSERT_TRUE(first) << error;
    auto second = InputFixture::start(env, &error);
    ASSERT_TRUE(second) << error;

    auto scripting = std::make_shared<desktop::kwin::KwinScripting>();
    auto source = desktop::wayland::makeWaylandDesktopSource(
        [scripting] { return desktop::kwin::kwinWindows(*scripting); });
    const auto read = source->read();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->monitors.size(), 2u);
    EXPECT_EQ(read->monitors[0].frame, (desktop::Frame{0, 0, 1280, 800}));
    EXPECT_EQ(read->monitors[1].frame, (desktop::Frame{-1280, 0, 1280, 800}));
    const int a = indexOf(*read, first->pid()), b = indexOf(*read, second->pid());
    ASSERT_GE(a, 0) << "the first window is not listed";
    ASSERT_GE(b, 0) << "the second window is not listed";
    EXPECT_LT(a, b) << "KWin lists windows in the order it first managed them";
    // KWin tells windows of the same title apart in their captions.
    EXPECT_EQ(read->windows[a].title, "input fixture");
    EXPECT_EQ(read->windows[b].title, "input fixture <2>");
    for (const int i : {a, b}) {
        const Window& w = read->windows[i];
        EXPECT_TRUE(w.viewable);
        EXPECT_FALSE(w.hidden);
        EXPECT_FALSE(w.desktop);
        // Full screen: the window covers one monitor exactly.
        EXPECT_TRUE(std::any_of(read->monitors.begin(), read->monitors.end(),
                                [&](const desktop::Monitor& m) { return m.frame == w.frame; }))
            << w.frame.x << "," << w.frame.y << " " << w.frame.width << "x" << w.frame.height;
    }
    EXPECT_NE(read->windows[a].id, read->windows[b].id);

    // The second window is on top: a click at its listed frame's corner plus the area's
    // place inside it reaches that place.
    auto actuate = ActuateProcess::start(session->environment(), &error);
    ASSERT_TRUE(actuate) << error;
    const desktop::Frame& frame = read->windows[b].frame;
    const auto [ax, ay] = second->centre("area");
    const Json at = {{"x", frame.x + std::round(ax)}, {"y", frame.y + std::round(ay)}};
    ASSERT_TRUE(actuate->send(command("click", at)));
    const auto press = second->waitFor(
        [](const Json& e) { return e["event"] == "press" && e["widget"] == "area"; });
    ASSERT_TRUE(press) << "the click at " << at.dump() << " did not reach the listed window";
    EXPECT_NEAR((*press)["x_root"].get<double>(), std::round(ax), 0.5);
    EXPECT_NEAR((*press)["y_root"].get<double>(), std::round(ay), 0.5);
}

// A stand-in for KWin's scripting interface on the connection that owns org.kde.KWin:
// loadScript reads the file as KWin would, run reports from the other connection, then
// from this one with a wrong token and with the script's own. Each report waits for its
// answer, so they arrive in this order.
struct FakeKwin {
    std::string path, plugin, unloaded;
    int fileMode = -1;
    bool foreignRefused = false, wrongTokenRefused = false;

    static bool reply(dbus::DbusClient& bus, DBusMessage* call, int type, const void* value) {
        dbus::Message answer(dbus_message_new_method_return(call));
        if (type != DBUS_TYPE_INVALID) {
            dbus_message_append_args(answer.get(), type, value, DBUS_TYPE_INVALID);
        }
        return bus.post(std::move(answer), 5000);
    }

    // Whether the report of `value` from `from` to `to` was answered without an error.
    static bool report(dbus::DbusClient& from, const std::string& to, const std::string& token,
                       const char* value) {
        dbus::Message call =
            dbus::methodCall(to, "/dev/orv/KwinScript", "dev.orv.KwinScript", "Report");
        const char* tokenText = token.c_str();
        dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &tokenText, DBUS_TYPE_STRING, &value,
                                 DBUS_TYPE_INVALID);
        return from.call(std::move(call), 5000) != nullptr;
    }

    void serve(dbus::DbusClient& bus, dbus::DbusClient& other) {
        std::string reportTo, token;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (unloaded.empty() && std::chrono::steady_clock::now() < deadline) {
            dbus::Message call = bus.nextIncoming(100);
            if (!call || dbus_message_get_type(call.get()) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
                continue;
            }
            const char* first = nullptr;
            const char* second = nullptr;
            dbus_message_get_args(call.get(), nullptr, DBUS_TYPE_STRING, &first, DBUS_TYPE_STRING,
                                  &second, DBUS_TYPE_INVALID);
            const std::string member = dbus_message_get_member(call.get());
            if (member == "loadScript" && first && second) {
                path = first;
                plugin = second;
                struct stat st {};
                fileMode = stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
                std::ifstream in(path);
                const std::string text((std::istreambuf_iterator<char>(in)), {});
                std::smatch found;
                if (std::regex_search(
                        text, found,
                        std::regex(R"re(callDBus\("([^"]+)".*"Report", "([0-9a-f]+)")re"))) {
                    reportTo = found[1];
                    token = found[2];
                }
                const dbus_int32_t id = 7;
                reply(bus, call.get(), DBUS_TYPE_INT32, &id);
            } else if (member == "run" && dbus_message_has_path(call.get(), "/7")) {
                reply(bus, call.get(), DBUS_TYPE_INVALID, nullptr);
                foreignRefused = !report(other, reportTo, token, "\"impostor\"");
                wrongTokenRefused = !report(bus, reportTo, token + "0", "\"wrong token\"");
                report(bus, reportTo, token, "\"kwin\"");
            } else if (member == "unloadScript" && first) {
                unloaded = first;
                const dbus_bool_t done = TRUE;
                reply(bus, call.get(), DBUS_TYPE_BOOLEAN, &done);
            }
        }
    }
};

// A Unix socket this process listens on, standing for a compositor's.
struct Listener {
    int fd = -1;
    std::string path;
    ~Listener() {
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
    }
};

// org.kde.KWin is trusted only when its owner is the process that listens on
// WAYLAND_DISPLAY: here that process is the test itself, and an owner of the name that
// is another process, even a child of the listener, is refused without a script being
// offered to it. The trusted owner
// (this process, which answers nothing) costs one bounded wait.
TEST(KwinScriptingTrust, OnlyTheCompositorsOwnBusNameIsAsked) {
    std::string error;
    auto session = DesktopSession::start({.x11 = false}, &error);
    ASSERT_TRUE(session) << error;
    Listener compositor;
    compositor.path = session->directory() + "/runtime/orv-fake-compositor";
    compositor.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, compositor.path.c_str());
    ASSERT_EQ(bind(compositor.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(compositor.fd, 4), 0);
    session->exportToThisProcess();
    setenv("WAYLAND_DISPLAY", "orv-fake-compositor", 1);

    // Another process takes the name.
    auto impostor = spawn({"/usr/bin/python3", "-c",
                           "from gi.repository import Gio, GLib\n"
                           "Gio.bus_own_name(Gio.BusType.SESSION, 'org.kde.KWin', 0, None,\n"
                           "    lambda *a: print('owned', flush=True), None)\n"
                           "GLib.MainLoop().run()\n"},
                          session->environment());
    ASSERT_TRUE(impostor);
    ASSERT_EQ(readLine(impostor->stdoutFd, std::chrono::seconds(10)), "owned");
    desktop::kwin::KwinScripting scripting;
    std::string why;
    EXPECT_FALSE(scripting.kwinAnswers(&why));
    EXPECT_NE(why.find("another process than the compositor"), std::string::npos) << why;
    EXPECT_FALSE(scripting.evaluate("1", &why));
    EXPECT_NE(why.find("another process than the compositor"), std::string::npos) << why;
    impostor.reset();

    // This process takes it.
    dbus::Connection owner = dbus::connectSessionBus(5000);
    ASSERT_TRUE(owner.client) << owner.error;
    dbus::Message request =
        dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "RequestName");
    const char* name = "org.kde.KWin";
    dbus_uint32_t flags = 0;
    dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_UINT32, &flags,
                             DBUS_TYPE_INVALID);
    ASSERT_TRUE(owner.client->call(std::move(request), 5000));
    ASSERT_EQ(dbus::nameOwner(*owner.client, name, 5000), owner.client->uniqueName());
    EXPECT_TRUE(scripting.kwinAnswers(&why)) << why;

    // This process plays KWin: it loads the script from its file and runs it, and a
    // report comes from another connection with the right token, then from KWin's name
    // with a wrong one: both are refused, and only KWin's report with the token counts.
    dbus::Connection other = dbus::connectSessionBus(5000);
    ASSERT_TRUE(other.client) << other.error;
    FakeKwin fake;
    std::thread kwin([&] { fake.serve(*owner.client, *other.client); });
    const auto value = scripting.evaluate("1", &why);
    kwin.join();
    EXPECT_EQ(value, "\"kwin\"") << why;
    EXPECT_EQ(fake.fileMode, 0600);
    EXPECT_FALSE(fake.path.empty());
    EXPECT_NE(access(fake.path.c_str(), F_OK), 0) << "the script file was left behind";
    EXPECT_TRUE(fake.foreignRefused) << "a report from another connection was answered as ours";
    EXPECT_TRUE(fake.wrongTokenRefused) << "a report with another token was answered as ours";
    EXPECT_EQ(fake.unloaded, fake.plugin) << "the script was not unloaded by its plugin name";

    // The owner now answers nothing: one bounded wait.
    EXPECT_FALSE(scripting.evaluate("1", &why));
    EXPECT_EQ(why, "KWin did not answer the script's load in time");
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace orv::testing
