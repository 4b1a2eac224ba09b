#include "common/serial_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnOneThread) {
    SerialQueue queue("test.order");
    std::vector<int> seen;
    std::thread::id worker;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            if (i == 0) {
                worker = std::this_thread::get_id();
            }
            EXPECT_EQ(std::this_thread::get_id(), worker);
            seen.push_back(i);
        });
    }
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInline) {
    SerialQueue queue("test.inline");
    bool ran = false;
    queue.sync([&] { queue.sync([&] { ran = queue.isCurrent(); }); });
    EXPECT_TRUE(ran);
}

TEST(SerialQueue, TimerFirstDelayPeriodAndCancelFromHandler) {
    SerialQueue queue("test.timer");
    auto started = SerialQueue::Clock::now();
    std::vector<SerialQueue::Clock::time_point> fired;
    std::promise<void> third;
    std::shared_ptr<RepeatingTimer> timer;
    queue.sync([&] {
        timer = queue.startTimer(40ms, 20ms, [&] {
            EXPECT_TRUE(queue.isCurrent());
            fired.push_back(SerialQueue::Clock::now());
            if (fired.size() == 3) {
                timer->cancel();
                third.set_value();
            }
        });
    });
    ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(60ms);  // a fourth run would land in here
    queue.sync([] {});
    ASSERT_EQ(fired.size(), 3u);
    // Fixed rate: run i is due at first delay + i periods after the start.
    for (std::size_t i = 0; i < fired.size(); ++i) {
        EXPECT_GE(fired[i] - started, 40ms + 20ms * static_cast<int>(i)) << i;
    }
}

TEST(SerialQueue, DestructorRunsPendingTasks) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("test.drain");
        for (int i = 0; i < 10; ++i) {
            queue.async([&] { ++count; });
        }
    }
    EXPECT_EQ(count.load(), 10);
}

// A task, a synchronous task or a timer handler that throws (as an allocation that
// cannot be met does) ends there; the failure is told to the queue's handler and the
// queue goes on, so nothing a task throws ends the process.
TEST(SerialQueue, ATaskThatThrowsIsReportedAndTheQueueGoesOn) {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<int> ran;
    {
        SerialQueue queue("test.failures", [&](const std::string& what) {
            std::lock_guard<std::mutex> guard(mutex);
            failures.push_back(what);
        });
        queue.async([] { throw std::bad_alloc(); });
        queue.async([&] { ran.push_back(1); });
        queue.sync([] { throw 7; });  // returns although the task threw
        queue.sync([&] { ran.push_back(2); });
        std::promise<void> fired;
        auto timer = queue.startTimer(std::chrono::milliseconds(1), std::chrono::hours(1), [&] {
            fired.set_value();
            throw std::runtime_error("timer");
        });
        ASSERT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        queue.sync([&] { ran.push_back(3); });
        timer->cancel();
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(failures, (std::vector<std::string>{"std::bad_alloc", "unknown failure", "timer"}));
}

}  // namespace
}  // namespace orv
