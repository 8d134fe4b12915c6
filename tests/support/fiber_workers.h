#pragma once
// Helpers shared by the fiber scheduler's tests: a scheduler configuration with a number of
// workers, and a latch the test thread waits on with a time-out.
#include <tavik_core/fiber/scheduler.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace tavik::fiber::test {

// `count` worker threads, each running `initializer` with its index before any task.
inline Scheduler::Config Workers(int count, std::function<void(int)> initializer = {}) {
    Scheduler::Config config;
    config.workerThreadCount = count;
    config.workerThreadInitializer = std::move(initializer);
    return config;
}

// Counts arrivals; the test thread waits for a number of them with a time-out, so a lost
// wake-up fails the test instead of hanging it. The time-out is long: on a loaded machine under
// the sanitizers, each wake-up of a sleeping worker can take milliseconds, and the ping-pong
// tests wait for thousands of them.
class Latch {
public:
    void arrive() {
        std::lock_guard<std::mutex> guard(_mutex);
        ++_count;
        _condition.notify_all();
    }
    bool waitFor(int count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _condition.wait_for(lock, timeout, [&] { return _count >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> guard(_mutex);
        return _count;
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    int _count = 0;
};

}  // namespace tavik::fiber::test
