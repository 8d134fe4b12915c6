// Example application: starts the task scheduler, spreads work over its workers and logs
// what it did through the library's channels.
#include <tavik/version.h>
#include <tavik_core/utils/log.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/task_scheduler.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace tavik;

namespace {

void Info(const std::string& text) {
    if (IsLogChannelEnabled(LogChannel::Info)) Log(LogChannel::Info, text, __FILE__, __LINE__, true);
}

}  // namespace

int main() {
    // an application's own log callback: prefix every line with its channel
    SetLogCallback([](LogChannel channel, const char* text, const char*, int) {
        static const char* names[] = {"verbose", "info", "warning", "error"};
        const int c = static_cast<int>(channel);
        std::printf("[%s] %s", c >= 0 && c < 4 ? names[c] : "?", text);
    });
    Info(Format("tavik %s", GetVersionString()));
    Info(Format("machine: %d logical processors, %d physical cores",
                TaskScheduler::GetNumSupportedLogicalProcessors(),
                TaskScheduler::GetNumSupportedPhysicalProcessors()));

    TaskScheduler scheduler(4);
    Info(Format("scheduler: %d workers, %d other threads can help this one", scheduler.GetNumThreads(),
                scheduler.GetNumOtherThreads()));

    // a parallel loop: sum of sqrt(i) over a million indices, one partial sum per chunk
    const int n = 1000000;
    std::vector<double> values(n);
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    ParallelForRange("demo sqrt", 0, n, 1000, 2147483647, [&](int first, int last) {
        for (int i = first; i < last; ++i) values[i] = std::sqrt(static_cast<double>(i));
        std::lock_guard lock(threadsMutex);
        threads.insert(std::this_thread::get_id());
    });
    double sum = 0.0;
    for (double v : values) sum += v;
    Info(Format("parallel loop: sum of sqrt(i) for i < %d = %.3f on %zu threads", n, sum, threads.size()));

    // single tasks joined by a semaphore
    TaskSemaphore semaphore;
    std::atomic<int64_t> total{0};
    for (int t = 0; t < 16; ++t) {
        scheduler.AddTask(semaphore, "demo task", [&total, t] { total += int64_t{t} * t; });
    }
    semaphore.Wait();
    Info(Format("16 tasks: sum of squares 0..15 = %lld", static_cast<long long>(total.load())));

    // with the global single-threaded switch every loop runs on the calling thread
    scheduler.SetGlobalSingleThreadedMode(true);
    threads.clear();
    ParallelForRange("demo inline", 0, n, 1000, 2147483647, [&](int, int) {
        std::lock_guard lock(threadsMutex);
        threads.insert(std::this_thread::get_id());
    });
    Info(Format("single-threaded mode: the loop ran on %zu thread", threads.size()));
    scheduler.SetGlobalSingleThreadedMode(false);

    SetLogCallback(nullptr);
    Info("done");
    return 0;
}
