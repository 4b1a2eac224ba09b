#include "common/dbus/bounded_open.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace orv::dbus {

namespace {

// What the opening thread and its caller share.
struct PendingOpen {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    DBusConnection* connection = nullptr;
};

std::atomic<int> abandonedOpens{0};

void open(const std::shared_ptr<PendingOpen>& pending, const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (pending->abandoned) {
        lock.unlock();
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        --abandonedOpens;
        return;
    }
    pending->connection = connection;
    pending->done = true;
    pending->finished.notify_one();
}

}  // namespace

DBusConnection* openPrivateWithin(const std::string& address, int timeoutMs) {
    if (timeoutMs <= 0 || abandonedOpens.load() >= MAX_ABANDONED_OPENS ||
        !dbus_threads_init_default()) {
        return nullptr;
    }
    auto pending = std::make_shared<PendingOpen>();
    // The thread takes no signals: they stay the main thread's to handle.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    bool started = true;
    try {
        std::thread([pending, address] { open(pending, address); }).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (pending->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return pending->done; })) {
        return pending->connection;
    }
    pending->abandoned = true;
    ++abandonedOpens;
    return nullptr;
}

}  // namespace orv::dbus
