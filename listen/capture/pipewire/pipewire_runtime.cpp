#include "listen/capture/pipewire/pipewire_runtime.h"

#include <pipewire/pipewire.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "listen/io/output.h"

namespace orv::listen::pipewire {
namespace {

// A daemon that accepts the socket but does not answer within this long counts as not
// reachable.
constexpr auto ROUND_TRIP_BOUND = std::chrono::seconds(2);

struct RoundTrip {
    int seq = 0;
    bool done = false;
    bool failed = false;
};

// Why the daemon could not be reached, said once and again only when the reason changes
// or the daemon answered in between: a host that probes every second while PipeWire is
// down would otherwise get the same line every second.
void reportUnreachable(const std::optional<std::string>& why) {
    static std::mutex mutex;
    static std::optional<std::string> said;
    std::lock_guard lock(mutex);
    if (why && why != said) {
        log("PipeWire: " + *why);
    }
    said = why;
}

}  // namespace

bool daemonAcceptsConnection() {
    ensurePipeWire();
    pw_loop* loop = pw_loop_new(nullptr);
    if (loop == nullptr) {
        return false;
    }
    pw_context* context = pw_context_new(loop, nullptr, 0);
    if (context == nullptr) {
        pw_loop_destroy(loop);
        return false;
    }
    bool accepted = false;
    std::string why;
    if (pw_core* core = orv::pipewire::connectOwnDaemon(context, &why)) {
        RoundTrip trip;
        spa_hook listener{};
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = [](void* data, std::uint32_t id, int seq) {
                auto& t = *static_cast<RoundTrip*>(data);
                t.done = t.done || (id == PW_ID_CORE && seq == t.seq);
            };
            e.error = [](void* data, std::uint32_t id, int, int, const char*) {
                if (id == PW_ID_CORE) {
                    static_cast<RoundTrip*>(data)->failed = true;
                }
            };
            return e;
        }();
        pw_core_add_listener(core, &listener, &events, &trip);
        trip.seq = pw_core_sync(core, PW_ID_CORE, 0);
        const auto deadline = std::chrono::steady_clock::now() + ROUND_TRIP_BOUND;
        pw_loop_enter(loop);
        while (!trip.done && !trip.failed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || pw_loop_iterate(loop, static_cast<int>(left.count())) < 0) {
                break;
            }
        }
        pw_loop_leave(loop);
        accepted = trip.done && !trip.failed;
        spa_hook_remove(&listener);
        pw_core_disconnect(core);
        reportUnreachable(std::nullopt);
    } else {
        reportUnreachable(why);
    }
    pw_context_destroy(context);
    pw_loop_destroy(loop);
    return accepted;
}

}  // namespace orv::listen::pipewire
