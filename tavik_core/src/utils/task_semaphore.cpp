/*
 * Keeps a shared count of outstanding tasks and lets callers wait for it to reach zero. The state
 * sits behind a shared pointer, so Add, Done and the waits can be const and still change it
 * through Impl. The waits test the count without the mutex first and lock when work is left, while
 * the Done call that brings the count to zero notifies under that mutex.
 */
#include <tavik_core/utils/task_semaphore.h>

#include <tavik_core/fiber/condition_variable.h>
#include <tavik_core/utils/debug_inl.h>

#include <mutex>

namespace tavik {
namespace {

struct TaskSemaphoreDataImpl final : TaskSemaphore::Data {
    explicit TaskSemaphoreDataImpl(int initialCount) { count.store(initialCount); }

    std::atomic<int> count;
    // fiber-aware: waiting fibers let their thread run other tasks, plain threads block
    fiber::ConditionVariable condition;
    // held by a blocking waiter while it tests the count and by the last finisher while it
    // wakes, so no wake-up is missed
    std::mutex mutex;
};

TaskSemaphoreDataImpl& Impl(const std::shared_ptr<TaskSemaphore::Data>& data) {
    // The cast is unchecked; it holds because the constructor makes _data a TaskSemaphoreDataImpl.
    return static_cast<TaskSemaphoreDataImpl&>(*data);
}

}  // namespace

TaskSemaphore::TaskSemaphore(int count) : _data(std::make_shared<TaskSemaphoreDataImpl>(count)) {}

void TaskSemaphore::Add(int n) const { Impl(_data).count.fetch_add(n); }

bool TaskSemaphore::Done(int n) const {
    TaskSemaphoreDataImpl& data = Impl(_data);
    // fetch_sub returns the old count, so n is taken off again: from 5, Done(2) gives 3 and wakes
    // nobody.
    const int remaining = data.count.fetch_sub(n) - n;
    if (remaining != 0) {
        TAVIK_ASSERT(remaining > 0, "TaskSemaphore::Done lowered the count below zero (%d).", remaining);
        return false;
    }
    std::lock_guard lock(data.mutex);
    data.condition.notify_all();
    return true;
}

bool TaskSemaphore::IsDone() const { return Impl(_data).count.load() == 0; }

void TaskSemaphore::Wait() const {
    TaskSemaphoreDataImpl& data = Impl(_data);
    if (data.count.load() == 0) return;
    std::unique_lock lock(data.mutex);
    data.condition.wait(lock, [&data] { return data.count.load() == 0; });
}

bool TaskSemaphore::WaitFor(std::chrono::nanoseconds timeout) const {
    TaskSemaphoreDataImpl& data = Impl(_data);
    if (data.count.load() == 0) return true;
    std::unique_lock lock(data.mutex);
    const auto deadline = std::chrono::system_clock::now() + timeout;
    return data.condition.wait_until(lock, std::chrono::time_point_cast<fiber::Clock::duration>(deadline),
                                     [&data] { return data.count.load() == 0; });
}

}  // namespace tavik
