#include "common/serial_queue.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>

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

SerialQueue::SerialQueue(std::string label, FailureHandler onTaskFailure)
    : label_(std::move(label)), onTaskFailure_(std::move(onTaskFailure)) {
    // run() starts by taking the mutex, so the worker sees thread_ fully assigned.
    std::lock_guard<std::mutex> guard(mutex_);
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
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
    wake_.notify_all();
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
    wake_.notify_all();
    return std::shared_ptr<RepeatingTimer>(new RepeatingTimer(state));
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
        auto due = std::min_element(
            timers_.begin(), timers_.end(),
            [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
        if (due == timers_.end()) {
            wake_.wait(lock);
            continue;
        }
        auto now = Clock::now();
        if ((*due)->deadline > now) {
            wake_.wait_until(lock, (*due)->deadline);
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
