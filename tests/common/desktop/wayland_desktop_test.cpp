// The Wayland desktop reader against a headless sway: monitors from xdg-output with the
// display-id rule both programs share, windows from sway's IPC in global coordinates,
// and the sway socket checks that keep a reader from blocking on what SWAYSOCK names.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/desktop/monitor_layout.h"
#include "common/desktop/sway/sway_ipc.h"
#include "common/desktop/wayland/wayland_desktop_source.h"
#include "common/desktop/wayland/wayland_monitors.h"
#include "common/json_line.h"
#include "tests/harness/desktop_session.h"

namespace orv::testing {
namespace {

using desktop::Window;

std::unique_ptr<DesktopSession> startSway(std::string* error) {
    SessionOptions options;
    options.x11 = false;
    options.sway = true;
    options.dbus = false;
    return DesktopSession::start(options, error);
}

// A native Wayland window (GTK 3) that sway shows; its pid.
std::unique_ptr<ChildProcess> startWindow(const DesktopSession& session) {
    auto env = session.environment();
    env.push_back("GDK_BACKEND=wayland");
    auto child = spawn({"/usr/bin/python3", ORV_INPUT_FIXTURE}, env);
    if (child && readLine(child->stdoutFd, std::chrono::seconds(15))) {
        return child;
    }
    return nullptr;
}

const Window* windowOf(const desktop::Desktop& d, pid_t pid) {
    for (const Window& w : d.windows) {
        if (w.pid == pid) {
            return &w;
        }
    }
    return nullptr;
}

TEST(WaylandDesktop, MonitorsAndSwayWindowsInGlobalCoordinates) {
    std::string error;
    auto session = startSway(&error);
    ASSERT_TRUE(session) << error;
    session->exportToThisProcess();
    auto window = startWindow(*session);
    ASSERT_TRUE(window) << "the window did not show";
    auto source = desktop::wayland::makeWaylandDesktopSource(desktop::sway::swayWindows);

    auto first = source->read();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->monitors.size(), 1u);
    EXPECT_EQ(first->monitors[0].id,
              desktop::wayland::monitorIdFor({.globalName = 0, .name = "HEADLESS-1"}));
    EXPECT_TRUE(first->monitors[0].primary);
    const Window* shown = windowOf(*first, window->pid);
    ASSERT_TRUE(shown) << "sway's window of the client is not listed";
    EXPECT_EQ(shown->title, "input fixture");
    EXPECT_TRUE(shown->viewable);
    EXPECT_FALSE(shown->hidden);
    // Tiled below sway's title bar, inside its border, on the only monitor.
    EXPECT_GT(shown->frame.y, 0);
    EXPECT_GT(shown->frame.width, 1000);
    const desktop::Frame tiled = shown->frame;

    // No output at the compositor's origin: the first is main, and everything is
    // measured from its corner; a second one left of it has negative coordinates.
    ASSERT_TRUE(session->swaymsg({"output", "HEADLESS-1", "position", "100", "50"}));
    ASSERT_TRUE(session->swaymsg({"create_output"}));
    ASSERT_TRUE(session->swaymsg(
        {"output", "HEADLESS-2", "resolution", "640x480", "position", "-540", "50"}));
    auto second = source->read();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->monitors.size(), 2u);
    EXPECT_EQ(second->monitors[0].id, first->monitors[0].id);
    EXPECT_EQ(second->monitors[0].frame, (desktop::Frame{0, 0, 1280, 800}));
    EXPECT_EQ(second->monitors[1].frame, (desktop::Frame{-640, 0, 640, 480}));
    // orv-actuate names and places the same monitors the same way.
    auto actuate = spawn({ORV_ACTUATE_BINARY}, session->environment());
    ASSERT_TRUE(actuate);
    const ChildRun run = runToEnd(*actuate, {"{\"cmd\":\"topology\",\"id\":1}\n"});
    const auto lines = splitLines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    const auto topology = parseObject(lines[1]);
    ASSERT_TRUE(topology) << run.output;
    ASSERT_EQ((*topology)["count"], 2) << run.output;
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& d = (*topology)["displays"][i];
        const auto& m = second->monitors[i];
        EXPECT_EQ(d["id"], m.id) << run.output;
        EXPECT_EQ(d["x"], m.frame.x);
        EXPECT_EQ(d["y"], m.frame.y);
        EXPECT_EQ(d["main"], &m == desktop::mainMonitor(second->monitors));
    }

    shown = windowOf(*second, window->pid);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->frame, tiled) << "the window moved with its monitor, so its global "
                                      "frame is what it was";

    // A window in the scratchpad is hidden and not viewable.
    ASSERT_TRUE(
        session->swaymsg({"[pid=" + std::to_string(window->pid) + "]", "move", "scratchpad"}));
    auto third = source->read();
    ASSERT_TRUE(third);
    shown = windowOf(*third, window->pid);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->hidden);
    EXPECT_FALSE(shown->viewable);
}

// What SWAYSOCK names is refused unless it is a Unix socket, without opening it (a FIFO
// would block an open), and a socket that never answers costs one bounded wait.
TEST(SwayIpc, RefusesWhatIsNoSocketAndGivesUpOnASilentOne) {
    char folder[] = "/tmp/orv-swayipc-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string fifo = std::string(folder) + "/fifo";
    const std::string file = std::string(folder) + "/file";
    const std::string silent = std::string(folder) + "/silent";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);  // accepts through its backlog, never answers

    const struct {
        std::string path;
        const char* why;
    } cases[] = {{fifo, "is not a Unix socket"},
                 {file, "is not a Unix socket"},
                 {std::string(folder) + "/absent", "No such file"},
                 {silent, "gave no answer in time"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("SWAYSOCK", c.path.c_str(), 1);
        std::string why;
        EXPECT_FALSE(desktop::sway::swayRequest(desktop::sway::kGetTree, {}, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_FALSE(desktop::sway::swayWindows());
    }
    unsetenv("SWAYSOCK");
    close(listener);
    for (const auto& path : {fifo, file, silent}) {
        unlink(path.c_str());
    }
    rmdir(folder);
}

TEST(SwayIpc, TreeWithoutViewsOrNotJsonGivesNoWindows) {
    EXPECT_TRUE(desktop::sway::windowsOfTree("not json").empty());
    EXPECT_TRUE(desktop::sway::windowsOfTree("[]").empty());
    // A view with a title that is no string and a pid that is no integer is skipped.
    const auto windows = desktop::sway::windowsOfTree(R"({"type":"root","nodes":[
        {"type":"workspace","name":"1","nodes":[
          {"type":"con","id":7,"pid":"12","rect":{"x":0,"y":0},"window_rect":{}},
          {"type":"con","id":8,"pid":12,"name":null,"visible":true,
           "rect":{"x":10,"y":20,"width":100,"height":50},
           "window_rect":{"x":2,"y":3,"width":96,"height":44}}]}]})");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].id, 8u);
    EXPECT_EQ(windows[0].pid, 12);
    EXPECT_FALSE(windows[0].title);
    EXPECT_EQ(windows[0].frame, (desktop::Frame{12, 23, 96, 44}));
    EXPECT_TRUE(windows[0].viewable);
}

}  // namespace
}  // namespace orv::testing
