// The one connection of orv-actuate to KWin, kept for the process lifetime: the fake
// input device (authenticated, since KWin ignores the events of a client that did not
// say why it wants the interface), the seat's keymap, and the clipboard. KWin offers
// the fake input interface only to a program installed with a .desktop file that asks
// for it (X-KDE-Wayland-Interfaces), matched by the program's absolute path.
//
// A thread of the connection dispatches its events (it answers clipboard transfers at
// any time); it and the command thread hand the connection's state over through
// `mutex()`, which is held while events are dispatched. When the compositor goes away
// the next `ensure()` drops the broken connection and makes a new one.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "actuate/input/kwin/layout_keys.h"

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct org_kde_kwin_fake_input;
struct zwlr_data_control_manager_v1;

namespace orv::actuate::kwin {

class DataControlClipboard;

class KwinConnection {
  public:
    KwinConnection();
    ~KwinConnection();
    KwinConnection(const KwinConnection&) = delete;
    KwinConnection& operator=(const KwinConnection&) = delete;

    // Connects when there is no live connection; true when the fake input device is
    // there. Called on the command thread without the mutex.
    bool ensure();

    wl_display* display() const { return display_; }
    wl_event_queue* queue() const { return queue_; }
    org_kde_kwin_fake_input* fakeInput() const { return fakeInput_; }
    // The active layout: the keymap KWin sent for the seat's keyboard, else the
    // default layout. Null before the first connection.
    const LayoutKeymap* keymap() const { return keymap_ ? &*keymap_ : nullptr; }
    // Null when KWin offers no data-control clipboard.
    DataControlClipboard* clipboard() const { return clipboard_.get(); }

    std::mutex& mutex() { return mutex_; }
    // Notified after every dispatch of events.
    std::condition_variable& dispatched() { return dispatched_; }
    void flush();
    // Makes the dispatcher look again at when the clipboard is due to be given back.
    void wakeDispatcher();

    // Registry and seat callbacks (called with the mutex held).
    void onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                  std::uint32_t version);
    void onCapabilities(std::uint32_t capabilities);
    void onKeymap(std::uint32_t format, int fd, std::uint32_t size);

  private:
    bool connect();
    void disconnect();
    void dispatchLoop();

    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    zwlr_data_control_manager_v1* dataControl_ = nullptr;
    std::unique_ptr<DataControlClipboard> clipboard_;
    std::optional<LayoutKeymap> keymap_;
    bool keymapFromSeat_ = false;

    std::mutex mutex_;
    std::condition_variable dispatched_;
    std::thread dispatcher_;
    int wakeFd_ = -1;  // an eventfd that ends the dispatcher's wait
    bool stopping_ = false;
};

}  // namespace orv::actuate::kwin
