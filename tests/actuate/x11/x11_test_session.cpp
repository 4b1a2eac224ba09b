#include "tests/actuate/x11/x11_test_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

namespace orv::testing {

namespace {

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

int spareKeycodeCount(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    int spare = -1;
    if (!xcb_connection_has_error(c)) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        auto* reply = xcb_get_keyboard_mapping_reply(
            c,
            xcb_get_keyboard_mapping(c, setup->min_keycode,
                                     setup->max_keycode - setup->min_keycode + 1),
            nullptr);
        if (reply) {
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
            const int per = reply->keysyms_per_keycode;
            const int count = xcb_get_keyboard_mapping_keysyms_length(reply) / per;
            spare = 0;
            for (int k = 0; k < count; ++k) {
                bool any = false;
                for (int i = 0; i < per; ++i) {
                    any = any || keysyms[k * per + i] != 0;
                }
                spare += any ? 0 : 1;
            }
            std::free(reply);
        }
    }
    xcb_disconnect(c);
    return spare;
}

int waitForSpareKeycodes(const std::string& display, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int spare = spareKeycodeCount(display);
    while (spare != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        spare = spareKeycodeCount(display);
    }
    return spare;
}

Json command(const std::string& name, Json fields) {
    fields["cmd"] = name;
    return fields;
}

std::unique_ptr<ActuateProcess> ActuateProcess::start(const std::vector<std::string>& env,
                                                      std::string* error) {
    auto process = std::make_unique<ActuateProcess>();
    process->child_ = spawn({ORV_ACTUATE_BINARY}, env);
    if (!process->child_) {
        *error = "orv-actuate did not start";
        return nullptr;
    }
    const auto line = readLine(process->child_->stdoutFd, kReplyTimeout);
    const auto ready = line ? parseObject(*line) : std::nullopt;
    if (!ready || ready->value("ready", false) != true) {
        *error = "orv-actuate wrote no ready line: " + line.value_or("(nothing)");
        return nullptr;
    }
    return process;
}

std::optional<Json> ActuateProcess::send(const Json& cmd) {
    if (!writeAll(child_->stdinFd, cmd.dump() + "\n")) {
        return std::nullopt;
    }
    const auto line = readLine(child_->stdoutFd, kReplyTimeout);
    return line ? parseObject(*line) : std::nullopt;
}

std::optional<int> ActuateProcess::finish() {
    ::close(child_->stdinFd);
    child_->stdinFd = -1;
    int status = 0;
    if (!child_->waitExit(kReplyTimeout, &status)) {
        return std::nullopt;
    }
    return status;
}

std::unique_ptr<InputFixture> InputFixture::start(const std::vector<std::string>& env,
                                                  std::string* error) {
    auto fixture = std::make_unique<InputFixture>();
    fixture->child_ = spawn({"/usr/bin/python3", ORV_INPUT_FIXTURE, "40", "40"}, env);
    if (!fixture->child_) {
        *error = "the input fixture did not start";
        return nullptr;
    }
    const auto ready = fixture->waitFor([](const Json& e) { return e["event"] == "ready"; });
    if (!ready) {
        *error = "the input fixture never showed its window";
        return nullptr;
    }
    fixture->ready = *ready;
    return fixture;
}

std::optional<Json> InputFixture::waitFor(const std::function<bool(const Json&)>& match,
                                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        const auto line = readLine(child_->stdoutFd, left);
        if (!line) {
            return std::nullopt;
        }
        if (auto event = parseObject(*line)) {
            seen.push_back(*event);
            if (match(*event)) {
                return event;
            }
        }
    }
}

std::optional<Json> InputFixture::waitForSeen(const std::function<bool(const Json&)>& match) {
    for (const Json& event : seen) {
        if (match(event)) {
            return event;
        }
    }
    return waitFor(match);
}

std::optional<Json> InputFixture::waitForEvent(const std::string& name) {
    return waitForSeen([&](const Json& e) { return e["event"] == name; });
}

std::pair<double, double> InputFixture::centre(const std::string& widget) const {
    const Json& r = ready.at(widget);
    return {r["x"].get<double>() + r["w"].get<double>() / 2,
            r["y"].get<double>() + r["h"].get<double>() / 2};
}

}  // namespace orv::testing
