#include "tests/actuate/atspi/ax_session.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace orv::testing {

namespace {

bool writeLine(int fd, const std::string& line) {
    std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The session's display, the root of its default screen and the atom AT_SPI_BUS; the
// connection is null when any of them could not be had.
struct RootWindow {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t atom = XCB_ATOM_NONE;
    ~RootWindow() {
        if (connection) {
            xcb_disconnect(connection);
        }
    }
};

void openRoot(const DesktopSession& session, RootWindow& window) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(session.display().c_str(), &screen);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    window.connection = c;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    const char* name = "AT_SPI_BUS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    if (!it.rem || !atom) {
        std::free(atom);
        xcb_disconnect(c);
        window.connection = nullptr;
        return;
    }
    window.root = it.data->root;
    window.atom = atom->atom;
    std::free(atom);
}

}  // namespace

std::optional<std::string> rootBusProperty(const DesktopSession& session) {
    RootWindow window;
    openRoot(session, window);
    if (!window.connection) {
        return std::nullopt;
    }
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        window.connection,
        xcb_get_property(window.connection, 0, window.root, window.atom, XCB_ATOM_STRING, 0, 4096),
        nullptr);
    std::optional<std::string> text;
    if (reply && reply->type == XCB_ATOM_STRING && reply->format == 8) {
        text = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return text;
}

bool removeRootBusProperty(const DesktopSession& session) {
    RootWindow window;
    openRoot(session, window);
    if (!window.connection) {
        return false;
    }
    xcb_generic_error_t* error =
        xcb_request_check(window.connection,
                          xcb_delete_property_checked(window.connection, window.root, window.atom));
    std::free(error);
    return !error;
}

bool AxFixture::waitFor(const std::string& line, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::optional<std::string> got = readLine(process->stdoutFd, left);
        if (!got) {
            return false;
        }
        if (*got == line) {
            return true;
        }
    }
    return false;
}

void AxFixture::send(const std::string& line) {
    writeLine(process->stdinFd, line);
}

std::unique_ptr<AxFixture> startFixture(const DesktopSession& session, const std::string& mode,
                                        const std::string& applicationId, std::string* error,
                                        const std::vector<std::string>& extraEnv) {
    return startScriptFixture(session, ORV_AX_FIXTURE, mode, applicationId, error, extraEnv);
}

std::vector<std::string> environmentWithoutAccessibilitySwitches(const DesktopSession& session) {
    static const char* const switches[] = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=",
                                           "QT_ACCESSIBILITY=",
                                           "ACCESSIBILITY_ENABLED=",
                                           "GNOME_ACCESSIBILITY=",
                                           "NO_AT_BRIDGE=",
                                           "GTK_A11Y="};
    std::vector<std::string> env;
    for (const std::string& entry : session.environment()) {
        bool isSwitch = false;
        for (const char* prefix : switches) {
            isSwitch = isSwitch || entry.rfind(prefix, 0) == 0;
        }
        if (!isSwitch) {
            env.push_back(entry);
        }
    }
    return env;
}

std::unique_ptr<AxFixture> startChromium(const DesktopSession& session, const std::string& page,
                                         const std::string& applicationId,
                                         const std::vector<std::string>& env, std::string* error) {
    namespace fs = std::filesystem;
    const fs::path installed = "/usr/lib/chromium";
    fs::path folder = fs::path(session.directory()) / ("chromium-" + applicationId);
    fs::path binary = folder / applicationId;
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (const fs::directory_entry& entry : fs::directory_iterator(installed, ec)) {
        fs::path link = folder / entry.path().filename();
        if (entry.path().filename() != "chromium" && !fs::exists(link)) {
            fs::create_symlink(entry.path(), link, ec);
        }
    }
    if (!fs::exists(binary)) {
        fs::create_hard_link(installed / "chromium", binary, ec);
        if (ec) {
            fs::copy_file(installed / "chromium", binary, ec);
        }
        if (ec) {
            *error = "cannot place the browser's binary: " + ec.message();
            return nullptr;
        }
    }
    // A profile of its own each time: a browser that was stopped leaves its lock behind.
    static int runs = 0;
    fs::path profile = folder / ("profile-" + std::to_string(++runs));
    auto fixture = std::make_unique<AxFixture>();
    fixture->applicationId = applicationId;
    fixture->process = spawn(
        {binary.string(), "--no-sandbox", "--no-first-run", "--no-default-browser-check",
         "--disable-gpu", "--password-store=basic", "--disable-extensions",
         "--disable-background-networking", "--disable-sync", "--user-data-dir=" + profile.string(),
         "--window-size=900,700", "--log-level=3", "file://" + page},
        env, /*pipeStdio=*/false);
    if (!fixture->process) {
        *error = "cannot start chromium";
        return nullptr;
    }
    fixture->pid = fixture->process->pid;
    return fixture;
}

std::unique_ptr<AxFixture> startScriptFixture(const DesktopSession& session,
                                              const std::string& script, const std::string& mode,
                                              const std::string& applicationId, std::string* error,
                                              const std::vector<std::string>& extraEnv) {
    namespace fs = std::filesystem;
    fs::path bin = fs::path(session.directory()) / "bin";
    std::error_code ec;
    fs::create_directories(bin, ec);
    fs::path interpreter = bin / applicationId;
    if (!fs::exists(interpreter)) {
        fs::copy_file("/usr/bin/python3", interpreter, ec);
        if (ec) {
            *error = "cannot copy the interpreter: " + ec.message();
            return nullptr;
        }
    }
    auto fixture = std::make_unique<AxFixture>();
    fixture->applicationId = applicationId;
    std::vector<std::string> env = environmentWithoutAccessibilitySwitches(session);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    fixture->process = spawn({interpreter.string(), script, mode}, env);
    if (!fixture->process) {
        *error = "cannot start the fixture";
        return nullptr;
    }
    // A window manager may focus a control before the ready line.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::string> ready;
    do {
        ready = readLine(fixture->process->stdoutFd,
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now()));
    } while (ready && ready->rfind("ready ", 0) != 0 &&
             std::chrono::steady_clock::now() < deadline);
    if (!ready || ready->rfind("ready ", 0) != 0) {
        *error = "the fixture did not get ready: " + ready.value_or("(no line)");
        return nullptr;
    }
    fixture->pid = std::stoi(ready->substr(6));
    return fixture;
}

std::unique_ptr<Actuate> Actuate::start(const std::vector<std::string>& env, std::string* error) {
    auto actuate = std::unique_ptr<Actuate>(new Actuate);
    actuate->process_ = spawn({ORV_ACTUATE_BINARY}, env);
    if (!actuate->process_) {
        *error = "cannot start orv-actuate";
        return nullptr;
    }
    std::optional<std::string> ready =
        readLine(actuate->process_->stdoutFd, std::chrono::seconds(20));
    if (!ready || parseObject(*ready) != Json({{"ready", true}})) {
        *error = "no ready line: " + ready.value_or("(none)");
        return nullptr;
    }
    return actuate;
}

std::optional<Json> Actuate::ask(const Json& command, std::chrono::milliseconds timeout) {
    int id = send(command);
    if (id == 0) {
        return std::nullopt;
    }
    return replyTo(id, timeout);
}

int Actuate::send(const Json& command) {
    Json withId = command;
    int id = nextId_++;
    withId["id"] = id;
    return writeLine(process_->stdinFd, withId.dump()) ? id : 0;
}

std::optional<Json> Actuate::replyTo(int id, std::chrono::milliseconds timeout) {
    std::optional<std::string> line = readLine(process_->stdoutFd, timeout);
    if (!line) {
        return std::nullopt;
    }
    std::optional<Json> reply = parseObject(*line);
    if (!reply || reply->value("id", -1) != id) {
        return std::nullopt;
    }
    return reply;
}

std::optional<Json> Actuate::snapshotWhenListed(const std::string& applicationId,
                                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Json> reply;
    do {
        reply = ask({{"cmd", "axSnapshot"}, {"bundleId", applicationId}});
        if (reply && reply->value("ok", false)) {
            return reply;
        }
        usleep(50 * 1000);  // the interval between two looks, not a wait for readiness
    } while (std::chrono::steady_clock::now() < deadline);
    return reply;
}

}  // namespace orv::testing
