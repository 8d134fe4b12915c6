#pragma once
// What the product-pool and asynchronous PCG tests share: pinned pool sizes with a record of the
// workers that started and left, start-up faults made by the worker-start hook, and a pool that
// is tried again until its workers run.
#include <tavik_core/linear_algebra/krylov/parallel_matrix_vector_product_pool.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace tavik::krylov::product_pool_support {

// A fault of the start-up check, made by the worker-start hook.
enum class StartFault {
    None,
    LateWorker,      // worker 1 waits far past the check's 99,999 ns before it registers
    SharedThread,    // every worker records one and the same thread id
    MasterThread,    // every worker records the master's thread id
};

inline std::atomic<int> s_workersStarted{0};
inline std::atomic<int> s_workersLeft{0};
inline std::atomic<StartFault> s_fault{StartFault::None};
inline std::thread::id s_masterId;
inline std::thread::id s_sharedId;
// far past the start-up check; the start budget of the tests' pools (waking a sleeping worker on
// a loaded machine takes longer than 99,999 ns)
inline constexpr std::chrono::milliseconds kLateStart{30};
inline constexpr std::chrono::milliseconds kStartBudget{200};

inline void RecordWorkerStart(int workerIndex, int, std::thread::id& recordedId) {
    s_workersStarted.fetch_add(1);
    switch (s_fault.load()) {
        case StartFault::LateWorker:
            if (workerIndex == 1) std::this_thread::sleep_for(kLateStart);
            break;
        case StartFault::SharedThread: recordedId = s_sharedId; break;
        case StartFault::MasterThread: recordedId = s_masterId; break;
        case StartFault::None: break;
    }
}

inline void RecordWorkerExit(int) { s_workersLeft.fetch_add(1); }

// While it lives, pools get min(workCap, rows, other threads) workers (0: the operator's own
// cap), every worker start and exit is counted, and `fault` is made at start-up. Without a fault
// the start-up check waits kStartBudget; with one, its own 99,999 ns.
class PinnedPool {
public:
    explicit PinnedPool(int workCap, StartFault fault = StartFault::None) {
        s_workersStarted.store(0);
        s_workersLeft.store(0);
        s_fault.store(fault);
        s_masterId = std::this_thread::get_id();
        // an id no running thread has
        std::thread([] { s_sharedId = std::this_thread::get_id(); }).join();
        const std::chrono::nanoseconds budget = fault == StartFault::None ? kStartBudget : std::chrono::nanoseconds(0);
        SetProductPoolTestHooks({workCap, budget, &RecordWorkerStart, &RecordWorkerExit});
    }
    ~PinnedPool() {
        SetProductPoolTestHooks({});
        s_fault.store(StartFault::None);
    }
    PinnedPool(const PinnedPool&) = delete;
    PinnedPool& operator=(const PinnedPool&) = delete;

    int WorkersStarted() const { return s_workersStarted.load(); }
    int WorkersLeft() const { return s_workersLeft.load(); }
};

// Makes pool over A and runs its first product, y = A x, again on a new pool until `placed`
// holds for it: a fresh scheduler's workers, or those on their way back from the last pool, are
// not idle yet. Gives up after about a second and keeps the last pool.
template <typename Op, typename X, typename Y, typename Placed>
void FormPool(std::optional<ParallelMatrixVectorProductPool<Op>>& pool, const Op& A, bool masterPerformsProduct,
              const X& x, Y& y, Placed&& placed) {
    for (int attempt = 0;; ++attempt) {
        pool.reset();
        pool.emplace(A, masterPerformsProduct);
        (*pool)(x, y);
        if (placed(*pool) || attempt == 1000) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tavik::krylov::product_pool_support
