#include "actuate/input/kwin/kwin_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "actuate/input/kwin/data_control_clipboard.h"
#include "common/desktop/kwin/wayland_display.h"
#include "fake-input-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace orv::actuate::kwin {

namespace {

// A keymap larger than this is not a keymap.
constexpr std::uint32_t MAX_KEYMAP_BYTES = 1u << 20;

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    static_cast<KwinConnection*>(data)->onGlobal(registry, name, interface, version);
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {global, globalRemove};

void capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<KwinConnection*>(data)->onCapabilities(capabilities);
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener SEAT_LISTENER = {capabilities, seatName};

void keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    static_cast<KwinConnection*>(data)->onKeymap(format, fd, size);
}
void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}
void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener KEYBOARD_LISTENER = {keymap, enter, leave, key, modifiers, repeatInfo};

}  // namespace

KwinConnection::KwinConnection() = default;

KwinConnection::~KwinConnection() {
    disconnect();
}

void KwinConnection::onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !fakeInput_ &&
        version >= 4) {
        // Version 4 brings keyboard keys; 3 absolute motion.
        fakeInput_ = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
        seat_ = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
        wl_seat_add_listener(seat_, &SEAT_LISTENER, this);
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
               !dataControl_) {
        dataControl_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
}

void KwinConnection::onCapabilities(std::uint32_t capabilities) {
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard_) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &KEYBOARD_LISTENER, this);
    }
}

void KwinConnection::onKeymap(std::uint32_t format, int fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= MAX_KEYMAP_BYTES) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The text ends with a NUL the size counts.
            const char* text = static_cast<const char*>(map);
            if (auto parsed = LayoutKeymap::fromText(std::string_view(text, strnlen(text, size)))) {
                keymap_ = std::move(parsed);
                keymapFromSeat_ = true;
            }
            munmap(map, size);
        }
    }
    close(fd);
}

bool KwinConnection::connect() {
    display_ = desktop::kwin::connectWaylandDisplay();
    if (!display_) {
        return false;
    }
    queue_ = wl_display_create_queue(display_);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    registry_ = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry_, &REGISTRY_LISTENER, this);
    std::unique_lock lock(mutex_);
    // Globals, then the seat's capabilities, then the keyboard's keymap.
    for (int i = 0; i < 3; ++i) {
        if (!desktop::kwin::roundtripBounded(display_, queue_,
                                             i == 0 ? desktop::kwin::WAYLAND_WELCOME_BOUND
                                                    : desktop::kwin::WAYLAND_REPLY_BOUND)) {
            return false;
        }
    }
    if (!fakeInput_) {
        return false;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput_, "orv-actuate",
                                         "synthesises pointer and keyboard input for the "
                                         "desktop assistant");
    if (!keymapFromSeat_) {
        keymap_ = LayoutKeymap::fromNames(nullptr, nullptr);
    }
    if (dataControl_ && seat_) {
        clipboard_ = std::make_unique<DataControlClipboard>(*this, dataControl_, seat_);
    }
    if (!desktop::kwin::roundtripBounded(display_, queue_)) {
        return false;
    }
    lock.unlock();
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping_ = false;
    dispatcher_ = std::thread([this] { dispatchLoop(); });
    return true;
}

void KwinConnection::disconnect() {
    if (dispatcher_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wakeDispatcher();
        dispatcher_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
    if (clipboard_ && display_ && wl_display_get_error(display_) == 0) {
        std::lock_guard lock(mutex_);
        clipboard_->restoreIfDue(std::chrono::steady_clock::now(), true);
        desktop::kwin::roundtripBounded(display_, queue_);
    }
    clipboard_.reset();
    if (dataControl_) {
        zwlr_data_control_manager_v1_destroy(dataControl_);
    }
    if (fakeInput_) {
        org_kde_kwin_fake_input_destroy(fakeInput_);
    }
    if (keyboard_) {
        wl_keyboard_destroy(keyboard_);
    }
    if (seat_) {
        wl_seat_destroy(seat_);
    }
    if (registry_) {
        wl_registry_destroy(registry_);
    }
    dataControl_ = nullptr;
    fakeInput_ = nullptr;
    keyboard_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
    keymapFromSeat_ = false;
    if (queue_) {
        wl_event_queue_destroy(queue_);
        queue_ = nullptr;
    }
    if (display_) {
        wl_display_disconnect(display_);
        display_ = nullptr;
    }
}

bool KwinConnection::ensure() {
    if (display_ && wl_display_get_error(display_) == 0 && fakeInput_) {
        return true;
    }
    disconnect();
    if (!connect()) {
        disconnect();
        return false;
    }
    return true;
}

void KwinConnection::flush() {
    if (display_) {
        wl_display_flush(display_);
    }
}

void KwinConnection::wakeDispatcher() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    }
}

void KwinConnection::dispatchLoop() {
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            while (wl_display_prepare_read_queue(display_, queue_) != 0) {
                if (wl_display_dispatch_queue_pending(display_, queue_) < 0) {
                    dispatched_.notify_all();
                    return;
                }
            }
        }
        // The wait ends for events, a wake-up, or when the clipboard is due back.
        int timeout = -1;
        {
            std::lock_guard lock(mutex_);
            if (const auto due = clipboard_ ? clipboard_->restoreDue() : std::nullopt) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *due - std::chrono::steady_clock::now());
                timeout = int(std::max<std::int64_t>(0, left.count()));
            }
        }
        wl_display_flush(display_);
        pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wakeFd_, &count, sizeof count);
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            if (wl_display_read_events(display_) < 0) {
                dispatched_.notify_all();
                return;
            }
        } else {
            wl_display_cancel_read(display_);
            if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
                dispatched_.notify_all();
                return;
            }
        }
        std::lock_guard lock(mutex_);
        if (wl_display_dispatch_queue_pending(display_, queue_) < 0) {
            dispatched_.notify_all();
            return;
        }
        if (clipboard_) {
            clipboard_->restoreIfDue(std::chrono::steady_clock::now());
        }
        dispatched_.notify_all();
    }
}

}  // namespace orv::actuate::kwin
