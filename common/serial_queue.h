// A serial task queue: one thread runs every task and timer handler of the queue, one
// at a time, in submission order.
//
// A task or handler that throws ends there: the exception is caught on the queue's
// thread, handed to the queue's failure handler as text, and the queue goes on with the
// next task (a sync() caller returns as usual). Nothing a task throws ends the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv {

class SerialQueue;

// A repeating timer whose handler runs on its queue. Cancelling is allowed from any
// thread, including from inside the handler: a run in progress completes and no
// further run starts.
class RepeatingTimer {
  public:
    void cancel();
    bool cancelled() const;

  private:
    friend class SerialQueue;
    struct State;
    explicit RepeatingTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class SerialQueue {
  public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;
    // Told what a task that threw said ("unknown failure" when it threw no exception).
    using FailureHandler = std::function<void(const std::string& what)>;

    explicit SerialQueue(std::string label, FailureHandler onTaskFailure = {});
    // Runs the tasks already submitted, then stops the thread. Timers stop firing.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Submits `task` and returns at once.
    void async(Task task);

    // Submits `task` and returns once it has run. Called from the queue's own thread
    // the task runs inline, since waiting for itself could never end.
    void sync(const Task& task);

    // Whether the calling thread is this queue's thread.
    bool isCurrent() const;

    // Starts a timer that first fires `firstDelay` from now, then every `period`.
    std::shared_ptr<RepeatingTimer> startTimer(Clock::duration firstDelay, Clock::duration period,
                                               Task handler);

  private:
    void run();
    // Runs `task`, catching whatever it throws.
    void runGuarded(const Task& task);

    std::string label_;
    FailureHandler onTaskFailure_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::vector<std::shared_ptr<RepeatingTimer::State>> timers_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orv
