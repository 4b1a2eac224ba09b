#include "common/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/harness/child_process.h"

namespace fs = std::filesystem;

namespace {

// A process file system of our own: each process a folder with stat, status, comm,
// cgroup and an exe link (dangling targets are fine: only the link text is read).
class FakeProc {
  public:
    FakeProc() {
        root_ = fs::temp_directory_path() /
                ("orv-fake-proc-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~FakeProc() { fs::remove_all(root_); }

    struct Entry {
        int pid = 0;
        int parent = 0;
        std::string exe{};  // link target; empty for none
        std::string comm{};
        char state = 'S';
        std::string flatpakInfo{};  // contents of root/.flatpak-info; empty for none
        std::string cgroup = "0::/user.slice\n";
        // The process's root cannot be looked into (as for another user's sandbox), so
        // that only its cgroup can tell a Flatpak application.
        bool rootUnreadable = false;
        // The real and effective uids of the "Uid:" line; ours unless told.
        std::uint32_t realUid = getuid();
        std::uint32_t effectiveUid = getuid();
    };

    void add(const Entry& e) {
        fs::path dir = root_ / std::to_string(e.pid);
        fs::create_directories(dir);
        write(dir / "stat", std::to_string(e.pid) + " (" + e.comm + ") " + e.state + " " +
                                std::to_string(e.parent) + " 1 1 0 -1\n");
        write(dir / "status", "Name:\t" + e.comm + "\nUid:\t" + std::to_string(e.realUid) + "\t" +
                                  std::to_string(e.effectiveUid) + "\t" +
                                  std::to_string(e.effectiveUid) + "\t" +
                                  std::to_string(e.effectiveUid) + "\nGid:\t0\t0\t0\t0\n");
        write(dir / "comm", e.comm + "\n");
        write(dir / "cgroup", e.cgroup);
        if (!e.exe.empty()) {
            fs::create_symlink(e.exe, dir / "exe");
        }
        if (e.rootUnreadable) {
            fs::create_symlink("root", dir / "root");  // a loop: every lookup fails
        }
        if (!e.flatpakInfo.empty()) {
            fs::create_directories(dir / "root");
            write(dir / "root" / ".flatpak-info", e.flatpakInfo);
        }
    }

    std::string root() const { return root_.string(); }

  private:
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    static inline int counter_ = 0;
    fs::path root_;
};

TEST(ProcessTable, IdentityRulesInOrderOfPrecedence) {
    FakeProc proc;
    proc.add({.pid = 10, .parent = 1, .exe = "/usr/bin/player", .comm = "player"});
    proc.add({.pid = 11, .parent = 1, .exe = "/opt/app/meet (deleted)", .comm = "meet"});
    proc.add({.pid = 12, .parent = 1, .exe = "", .comm = "kworker/0:1"});
    proc.add({.pid = 13,
              .parent = 1,
              .exe = "/app/bin/chat",
              .comm = "chat",
              .flatpakInfo = "[Instance]\nname=wrong\n[Application]\nname=org.example.Chat\n"});
    proc.add({.pid = 14,
              .parent = 1,
              .exe = "/app/bin/zoom",
              .comm = "zoom",
              .cgroup = "0::/user.slice/app.slice/app-flatpak-com.example.Video-4242.scope\n",
              .rootUnreadable = true});
    // The same cgroup with a readable root without the sandbox's file is not Flatpak's.
    proc.add({.pid = 16,
              .parent = 1,
              .exe = "/usr/bin/zoom",
              .comm = "zoom",
              .cgroup = "0::/user.slice/app.slice/app-flatpak-com.example.Video-4243.scope\n"});
    // A command name holding parentheses and blanks must not confuse the stat parser.
    proc.add({.pid = 15, .parent = 10, .exe = "", .comm = "odd) name (x"});

    const std::string root = proc.root();
    EXPECT_EQ(orv::applicationIdOf(10, root), "player");
    EXPECT_EQ(orv::applicationIdOf(11, root), "meet");
    EXPECT_EQ(orv::applicationIdOf(12, root), "kworker/0:1");
    EXPECT_EQ(orv::applicationIdOf(13, root), "org.example.Chat");
    EXPECT_EQ(orv::applicationIdOf(14, root), "com.example.Video");
    EXPECT_EQ(orv::applicationIdOf(16, root), "zoom");
    EXPECT_EQ(orv::applicationIdOf(99, root), std::nullopt);

    auto table = orv::listProcesses(root);
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[5].pid, 15);
    EXPECT_EQ(table[5].parentPid, 10);
    EXPECT_EQ(table[5].applicationId, "odd) name (x");
}

// A process's owner decides what its root holds. A FIFO (which would block a plain open
// for ever), a device without end and a huge file where the sandbox's key file belongs
// say nothing about Flatpak: the process keeps its executable's name, and the table
// still lists everyone else.
TEST(ProcessTable, HostileFlatpakInfoIsNoIdentity) {
    FakeProc proc;
    proc.add({.pid = 10, .parent = 1, .exe = "/usr/bin/player", .comm = "player"});
    const std::vector<std::pair<int, std::function<void(const fs::path&)>>> hostile = {
        {20, [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {21, [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {22,
         [](const fs::path& p) {
             std::ofstream(p) << "[Application]\nname=org.example.Huge\n";
             fs::resize_file(p, 1ull << 40);
         }},
        {23, [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& [pid, make] : hostile) {
        proc.add({.pid = pid, .parent = 1, .exe = "/usr/bin/hostile", .comm = "hostile"});
        const fs::path root = fs::path(proc.root()) / std::to_string(pid) / "root";
        fs::create_directories(root);
        make(root / ".flatpak-info");
    }
    for (const auto& [pid, make] : hostile) {
        EXPECT_EQ(orv::applicationIdOf(pid, proc.root()), "hostile") << pid;
    }
    EXPECT_EQ(orv::runningProcessIds("player", proc.root()), std::vector<std::int32_t>{10});
    EXPECT_EQ(orv::listProcesses(proc.root()).size(), 1u + hostile.size());
}

TEST(ProcessTable, ApplicationsAreTopsOfSameIdentityTrees) {
    FakeProc proc;
    proc.add({.pid = 1, .parent = 0, .exe = "/sbin/init", .comm = "init"});
    proc.add({.pid = 30, .parent = 1, .exe = "/usr/bin/browser", .comm = "browser"});
    proc.add({.pid = 31, .parent = 30, .exe = "/usr/bin/browser", .comm = "renderer"});
    proc.add({.pid = 32, .parent = 31, .exe = "/usr/bin/helper", .comm = "helper"});
    proc.add({.pid = 33, .parent = 32, .exe = "/usr/bin/browser", .comm = "browser"});
    proc.add({.pid = 40, .parent = 1, .exe = "/usr/bin/browser", .comm = "browser"});
    proc.add({.pid = 41, .parent = 40, .exe = "", .comm = "gone", .state = 'Z'});
    // Written in a different order than pids, to show the sort.
    proc.add({.pid = 5, .parent = 1, .exe = "/usr/bin/editor", .comm = "editor"});
    const std::string root = proc.root();
    std::vector<std::pair<std::string, int>> apps;
    for (const auto& app : orv::runningApplications(root)) {
        apps.emplace_back(app.applicationId, app.processID);
    }
    std::vector<std::pair<std::string, int>> expected{{"init", 1},     {"editor", 5},
                                                      {"browser", 30}, {"helper", 32},
                                                      {"browser", 33}, {"browser", 40}};
    EXPECT_EQ(apps, expected);
    EXPECT_EQ(orv::runningProcessIds("browser", root), (std::vector<std::int32_t>{30, 33, 40}));
    EXPECT_TRUE(orv::runningProcessIds("nobody", root).empty());

    auto table = orv::listProcesses(root);
    // A renderer belongs to the browser above it; a helper is an application of its own.
    EXPECT_EQ(orv::applicationOf(31, table)->processID, 30);
    EXPECT_EQ(orv::applicationOf(32, table)->processID, 32);
    EXPECT_EQ(orv::applicationOf(33, table)->applicationId, "browser");
    EXPECT_EQ(orv::applicationOf(999, table), std::nullopt);
    EXPECT_TRUE(orv::isSelfOrDescendant(33, 30, table));
    EXPECT_TRUE(orv::isSelfOrDescendant(30, 30, table));
    EXPECT_FALSE(orv::isSelfOrDescendant(30, 33, table));
    EXPECT_FALSE(orv::isSelfOrDescendant(40, 30, table));
    EXPECT_FALSE(orv::isSelfOrDescendant(777, 30, table));
    for (auto [pid, ancestor] : {std::pair{33, 30}, {30, 30}, {30, 33}, {40, 30}, {777, 30}}) {
        EXPECT_EQ(orv::descendsFrom(pid, ancestor, root),
                  orv::isSelfOrDescendant(pid, ancestor, table))
            << pid << " from " << ancestor;
    }

    // The ancestry of a process answers for it what the whole table does.
    auto pids = [](const std::vector<orv::ProcessInfo>& chain) {
        std::vector<std::int32_t> out;
        for (const auto& p : chain) {
            out.push_back(p.pid);
        }
        return out;
    };
    EXPECT_EQ(pids(orv::ancestryOf(33, root)), (std::vector<std::int32_t>{33, 32, 31, 30, 1}));
    EXPECT_TRUE(orv::ancestryOf(999, root).empty());
    for (int pid : {1, 5, 30, 31, 32, 33}) {
        auto chain = orv::ancestryOf(pid, root);
        EXPECT_EQ(orv::applicationOf(pid, chain)->processID,
                  orv::applicationOf(pid, table)->processID)
            << pid;
    }
    std::vector<std::int32_t> browsersAbove33;
    for (const auto& app : orv::applicationsIn(orv::ancestryOf(33, root))) {
        if (app.applicationId == "browser") {
            browsersAbove33.push_back(app.processID);
        }
    }
    EXPECT_EQ(browsersAbove33, (std::vector<std::int32_t>{33, 30}));

    EXPECT_TRUE(orv::isAliveProcess(40, root));
    EXPECT_FALSE(orv::isAliveProcess(41, root));
    EXPECT_FALSE(orv::isAliveProcess(77, root));
}

// Another user's process is never one of ours, even with the identifier we look for and
// a lower pid than our own; root is no exception. The real uid decides: a set-user-id
// program we started is ours, a process another user started as us is not. A process
// whose status cannot be read is left out.
TEST(ProcessTable, OnlyProcessesOfOurRealUidAreListed) {
    const std::uint32_t us = getuid();
    const std::uint32_t other = us == 65534 ? 65533 : 65534;
    struct Row {
        int pid, parent;
        std::uint32_t realUid, effectiveUid;
    };
    const Row rows[] = {
        {20, 1, other, other},  {21, 20, us, us},   {30, 1, other, us}, {40, 1, us, us},
        {41, 40, other, other}, {50, 1, us, other}, {60, 1, us, us},
    };
    FakeProc proc;
    for (const Row& r : rows) {
        proc.add({.pid = r.pid,
                  .parent = r.parent,
                  .exe = "/usr/bin/meet",
                  .comm = "meet",
                  .realUid = r.realUid,
                  .effectiveUid = r.effectiveUid});
    }
    fs::remove(fs::path(proc.root()) / "60" / "status");
    const std::string root = proc.root();

    std::vector<std::int32_t> listed;
    for (const auto& p : orv::listProcesses(root)) {
        listed.push_back(p.pid);
        EXPECT_EQ(p.uid, us) << p.pid;
    }
    EXPECT_EQ(listed, (std::vector<std::int32_t>{21, 40, 50}));
    // An ancestry ends below the first process that is not ours.
    ASSERT_EQ(orv::ancestryOf(21, root).size(), 1u);
    EXPECT_TRUE(orv::ancestryOf(41, root).empty());
    // Our process under another user's one is an application of its own; the other
    // user's child of ours is not a part of ours.
    EXPECT_EQ(orv::runningProcessIds("meet", root), (std::vector<std::int32_t>{21, 40, 50}));
    auto table = orv::listProcesses(root);
    EXPECT_EQ(orv::applicationOf(20, table), std::nullopt);
    EXPECT_FALSE(orv::isSelfOrDescendant(41, 40, table));
}

TEST(ProcessTable, ParentLoopEndsTheWalk) {
    std::vector<orv::ProcessInfo> table{{.pid = 2, .parentPid = 3, .applicationId = "a"},
                                        {.pid = 3, .parentPid = 2, .applicationId = "a"}};
    EXPECT_FALSE(orv::isSelfOrDescendant(2, 9, table));
    EXPECT_TRUE(orv::isSelfOrDescendant(2, 3, table));
}

// Real processes: a copy of sleep under a name of our own is an application of that
// name; its child of the same name is not; a reaped child is no longer alive, an
// unreaped dead one is a zombie.
TEST(ProcessTable, RealChildProcesses) {
    fs::path dir = fs::temp_directory_path() / ("orv-pt-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path copy = dir / "orv-pt-sleeper";
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    fs::path shell = dir / "orv-pt-shell";
    fs::copy_file("/bin/sh", shell, fs::copy_options::overwrite_existing);

    // The shell copy forks a sleeper copy and waits for it.
    std::string script = "\"" + copy.string() + "\" 30; exit 0";
    auto shellChild = orv::testing::spawn({shell.string(), "-c", script}, {}, false);
    ASSERT_TRUE(shellChild);
    const pid_t parent = shellChild->pid;

    std::int32_t sleeper = 0;
    for (int i = 0; i < 500 && sleeper == 0; ++i) {
        for (const auto& p : orv::listProcesses()) {
            if (p.parentPid == parent && p.applicationId == "orv-pt-sleeper") {
                sleeper = p.pid;
            }
        }
        if (sleeper == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_NE(sleeper, 0) << "the sleeper child never appeared";

    EXPECT_EQ(orv::applicationIdOf(parent), "orv-pt-shell");
    EXPECT_EQ(orv::runningProcessIds("orv-pt-shell"), std::vector<std::int32_t>{parent});
    EXPECT_EQ(orv::runningProcessIds("orv-pt-sleeper"), std::vector<std::int32_t>{sleeper});
    auto table = orv::listProcesses();
    EXPECT_TRUE(orv::isSelfOrDescendant(sleeper, parent, table));
    EXPECT_TRUE(orv::isSelfOrDescendant(sleeper, getpid(), table));
    EXPECT_TRUE(orv::descendsFrom(sleeper, getpid()));
    EXPECT_FALSE(orv::descendsFrom(getpid(), sleeper));
    EXPECT_TRUE(orv::isAliveProcess(parent));

    shellChild->kill(SIGKILL);
    // Dead but not reaped: a zombie, not alive and not an application.
    bool sawZombie = false;
    for (int i = 0; i < 500 && !sawZombie; ++i) {
        sawZombie = !orv::isAliveProcess(parent);
        if (!sawZombie) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(sawZombie);
    EXPECT_TRUE(orv::runningProcessIds("orv-pt-shell").empty());
    EXPECT_TRUE(shellChild->waitExit(std::chrono::seconds(20), nullptr));
    EXPECT_FALSE(orv::isAliveProcess(parent));
    kill(sleeper, SIGKILL);
    fs::remove_all(dir);
}

// The kernel's start time of a process, on the clock msSinceBoot reads: a process that
// runs started before now, and a child started later than its parent.
TEST(ProcessTable, StartTimesAreOnTheBootClock) {
    std::optional<std::int64_t> mine = orv::processStartMs(getpid());
    ASSERT_TRUE(mine);
    EXPECT_GT(*mine, 0);
    EXPECT_LE(*mine, orv::msSinceBoot());
    auto child = orv::testing::spawn({"/bin/sleep", "5"}, {}, false);
    ASSERT_TRUE(child);
    std::optional<std::int64_t> childStart = orv::processStartMs(child->pid);
    ASSERT_TRUE(childStart);
    EXPECT_GE(*childStart, *mine);
    EXPECT_EQ(orv::processStartMs(0), std::nullopt);
}

}  // namespace
