#include "common/serial_queue.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>

#include "common/thread_wakeup.h"

namespace orv {

struct RepeatingTimer::State {
    SerialQueue::Clock::time_point deadline;
    SerialQueue::Clock::duration period;
    SerialQueue::Task handler;
    std::atomic<bool> cancelled{false};
};

void RepeatingTimer::cancel() {
    state_->cancelled.store(true);
}

bool RepeatingTimer::cancelled() const {
    return state_->cancelled.load();
}

struct Doorbell::State {
    SerialQueue::Task handler;
    std::atomic<bool> rung{false};
    std::atomic<bool> cancelled{false};
    // Shared with the queue, so that a ring after the queue is gone wakes nobody.
    std::shared_ptr<ThreadWakeup> wakeup;
};

void Doorbell::ring() {
    // Whatever the ringer published before this is seen by the handler: the queue takes
    // the ring with an exchange that reads this one.
    if (!state_->rung.exchange(true) && !state_->cancelled.load()) {
        state_->wakeup->give();
    }
}

void Doorbell::cancel() {
    state_->cancelled.store(true);
}

SerialQueue::SerialQueue(std::string label, FailureHandler onTaskFailure)
    : label_(std::move(label)),
      onTaskFailure_(std::move(onTaskFailure)),
      wakeup_(std::make_shared<ThreadWakeup>()) {
    // run() starts by taking the mutex, so the worker sees thread_ fully assigned.
    std::lock_guard<std::mutex> guard(mutex_);
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wakeup_->give();
    if (isCurrent()) {
        // The last owner let go from inside one of the queue's own tasks.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks_.push_back(std::move(task));
    }
    wakeup_->give();
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        runGuarded(task);
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([this, &task, &done] {
        runGuarded(task);
        done.set_value();
    });
    finished.wait();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

std::shared_ptr<RepeatingTimer> SerialQueue::startTimer(Clock::duration firstDelay,
                                                        Clock::duration period, Task handler) {
    auto state = std::make_shared<RepeatingTimer::State>();
    state->deadline = Clock::now() + firstDelay;
    state->period = period;
    state->handler = std::move(handler);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        timers_.push_back(state);
    }
    wakeup_->give();
    return std::shared_ptr<RepeatingTimer>(new RepeatingTimer(state));
}

std::shared_ptr<Doorbell> SerialQueue::makeDoorbell(Task handler) {
    auto state = std::make_shared<Doorbell::State>();
    state->handler = std::move(handler);
    state->wakeup = wakeup_;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        doorbells_.push_back(state);
    }
    return std::shared_ptr<Doorbell>(new Doorbell(state));
}

std::shared_ptr<Doorbell::State> SerialQueue::takeRungDoorbell() {
    for (const auto& doorbell : doorbells_) {
        if (doorbell->rung.exchange(false) && !doorbell->cancelled.load()) {
            return doorbell;
        }
    }
    return nullptr;
}

void SerialQueue::runGuarded(const Task& task) {
    std::string what;
    try {
        task();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown failure";
    }
    if (onTaskFailure_) {
        try {
            onTaskFailure_(what);
        } catch (...) {
            // A handler that fails too has nothing left to tell.
        }
    }
}

void SerialQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (std::shared_ptr<Doorbell::State> doorbell = takeRungDoorbell()) {
            lock.unlock();
            runGuarded(doorbell->handler);
            lock.lock();
            continue;
        }
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            runGuarded(task);
            task = nullptr;  // release what the task captured outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) {
            return;
        }
        timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                     [](const auto& t) { return t->cancelled.load(); }),
                      timers_.end());
        doorbells_.erase(std::remove_if(doorbells_.begin(), doorbells_.end(),
                                        [](const auto& d) { return d->cancelled.load(); }),
                         doorbells_.end());
        auto due = std::min_element(
            timers_.begin(), timers_.end(),
            [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
        if (due == timers_.end()) {
            lock.unlock();
            wakeup_->wait(std::nullopt);
            lock.lock();
            continue;
        }
        auto now = Clock::now();
        if ((*due)->deadline > now) {
            const Clock::time_point deadline = (*due)->deadline;
            lock.unlock();
            wakeup_->wait(deadline);
            lock.lock();
            continue;
        }
        std::shared_ptr<RepeatingTimer::State> timer = *due;
        timer->deadline += timer->period;
        if (timer->deadline <= now) {
            // Runs that were missed are not made up for.
            timer->deadline = now + timer->period;
        }
        lock.unlock();
        if (!timer->cancelled.load()) {
            runGuarded(timer->handler);
        }
        lock.lock();
    }
}

}  // namespace orv
