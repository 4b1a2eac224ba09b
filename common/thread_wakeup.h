// A wake-up for the one thread that waits on it, which any other thread may give without
// taking a lock or allocating: a real-time audio thread included. Giving writes one byte
// to a pipe that the waiter reads (polls first when it waits with a deadline), and only
// when no wake-up is pending already, so a waiter that is awake anyway costs the giver no
// system call. The giver's write never blocks.
//
// A wake-up given before the wait makes the wait return at once: a giver that changes
// some state and then gives, and a waiter that waits and then looks at that state, never
// miss each other.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace orv {

class ThreadWakeup {
  public:
    using Clock = std::chrono::steady_clock;

    ThreadWakeup();
    ~ThreadWakeup();
    ThreadWakeup(const ThreadWakeup&) = delete;
    ThreadWakeup& operator=(const ThreadWakeup&) = delete;

    // Any thread. Never blocks.
    void give();

    // The waiting thread only. Returns when a wake-up was given, at `deadline` (none: no
    // limit), or spuriously.
    void wait(std::optional<Clock::time_point> deadline);

  private:
    int readFd_ = -1;
    int writeFd_ = -1;
    std::atomic<bool> pending_{false};
};

}  // namespace orv
