#pragma once
// ParallelMatrixVectorProductPool<Op>: y = A x for one operator many times in a row, its rows split
// among worker tasks that are placed once, at the first product, and then spin on a shared command
// word until the pool is released. Posting a product costs the master one atomic exchange and one
// increment. The master waits for each product (operator()) or runs its own work in three
// callbacks around it (AsyncApply). Without enough work or idle threads every product is computed
// directly, with the same result. What depends on the operator kind (the work cap, the row limit,
// the row boundaries, the range and the whole product) comes from parallel_pcg_operators.h and
// operator_product.h.
#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/linear_algebra/krylov/parallel_pcg_operators.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/task_scheduler.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tavik::krylov {

// Test hooks of the product pools formed afterwards; all off (0, null) unless a test sets them.
struct ProductPoolTestHooks {
    int workCap = 0;                          // > 0: replaces the operator's work cap in the pool size
    std::chrono::nanoseconds startBudget{0};  // > 0: replaces the start-up check's 99,999 ns
    // Called by every placed worker, with its index and the number of row ranges, before it
    // registers: may hold it back (a late worker) or change the thread id it records (two workers
    // on one thread, a worker on the master's).
    void (*onWorkerStart)(int workerIndex, int numRanges, std::thread::id& recordedId) = nullptr;
    // Called by every worker as it leaves, just before it signals its exit.
    void (*onWorkerExit)(int workerIndex) = nullptr;
};

// Installs the hooks; {} removes them. Not for pools already formed.
void SetProductPoolTestHooks(const ProductPoolTestHooks& hooks);
ProductPoolTestHooks GetProductPoolTestHooks();

template <typename Op>
class ParallelMatrixVectorProductPool {
public:
    using Callback = std::function<void()>;
    static constexpr int kShutdownCommand = -1;
    // How long the first product waits for every placed worker to register.
    static constexpr std::chrono::nanoseconds kStartupTimeout{99999};

    // An idle pool over `op`, which must outlive it. With masterPerformsProduct the master
    // computes the last row range of every synchronous product and one worker fewer is placed;
    // AsyncApply refuses such a pool.
    explicit ParallelMatrixVectorProductPool(const Op& op, bool masterPerformsProduct = false)
        : _masterPerformsProduct(masterPerformsProduct), _problemData{&op, nullptr, 0, nullptr, 0} {}
    ~ParallelMatrixVectorProductPool() { ReleaseWorkers(); }
    // the workers keep the pool's address
    ParallelMatrixVectorProductPool(const ParallelMatrixVectorProductPool&) = delete;
    ParallelMatrixVectorProductPool& operator=(const ParallelMatrixVectorProductPool&) = delete;

    // y = A x; returns when y is complete. x has A's columns, y A's rows. The first product
    // decides, for the pool's whole life, whether workers compute the products.
    template <typename X, typename Y>
    void operator()(const X& x, Y& y) const;

    // y = A x between three callbacks of the master: before (may still change x), during (runs
    // while the product is in flight; must neither write x nor touch y), after (sees the whole y).
    // before and after may issue products on this pool, during may not. A pool whose master
    // computes rows refuses it (a failed check) and then runs the product after before, on the
    // master's side of a synchronous product.
    template <typename X, typename Y>
    void AsyncApply(const X& x, Y& y, const Callback& before, const Callback& during, const Callback& after) const;

    // Tells the workers to leave and waits until every placed one has; later products are direct.
    // Does nothing without pool data.
    void ReleaseWorkers() const;

    // What tests look at: whether products go through workers, the products so far, and the
    // placed workers and last command (0 and 0 without pool data).
    bool PoolActive() const { return _poolActive; }
    int NumProducts() const { return _numProducts; }
    int NumWorkers() const { return _poolData ? _poolData->numWorkers : 0; }
    int Command() const { return _poolData ? _poolData->command.load() : 0; }

private:
    using InVector = Matrix<const float, -1, 1, Direction::ColMajor, Ownership::View, 0>;
    using OutVector = Matrix<float, -1, 1, Direction::ColMajor, Ownership::View, 0>;

    // The operator and the operands of the product in flight (row count and data of x and y).
    struct ProblemData {
        const Op* op;
        const float* x;
        int xRows;
        float* y;
        int yRows;
    };

    struct PoolData {
        explicit PoolData(int numWorkers_);

        std::thread::id masterThreadId;
        int numWorkers;
        std::vector<std::thread::id> workerThreadIds;
        std::atomic<int> command{0};
        std::atomic<int> numRemaining{0};
        std::atomic<int> numStarted{0};
        TaskSemaphore exitSemaphore{0};
    };

    void InitializePool() const;
    bool WaitForWorkersStartup(std::chrono::nanoseconds timeout) const;
    static void MatrixVectorProductTask(ProblemData& problem, PoolData& pool, int workerIndex, int numRanges);
    void ShutdownPool() const;
    // Publishes x and y to the workers and orders the next product.
    template <typename X, typename Y>
    void Post(const X& x, Y& y) const;
    // Spins until every worker has finished the product in flight.
    void WaitForProduct() const;

    const bool _masterPerformsProduct;
    mutable int _masterRowBegin = -1;
    mutable int _masterRowEnd = -1;
    mutable bool _poolActive = false;
    mutable int _numProducts = 0;
    mutable ProblemData _problemData;
    mutable std::shared_ptr<PoolData> _poolData;
};

// ---------------------------------------------------------------------------------------------

namespace details {

// Spins, with a pause between tests and never a yield or sleep, until done() holds.
template <typename Done>
void SpinUntil(const Done& done) {
    while (!done()) _mm_pause();
}

// The pool size: min(work cap, rows, other threads of the calling thread's scheduler).
template <typename Op>
int ProductPoolSize(const Op& op) {
    const TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int threads = scheduler ? scheduler->GetNumOtherThreads() : 0;
    const int pinned = GetProductPoolTestHooks().workCap;
    return std::min({pinned > 0 ? pinned : ParallelWorkCap(op), ParallelRowLimit(op), threads});
}

// Leaves the local single-threaded mode on every way out of a pooled product.
struct LocalSingleThreadedScope {
    LocalSingleThreadedScope() { TaskScheduler::PushLocalSingleThreadedMode(); }
    ~LocalSingleThreadedScope() { TaskScheduler::PopLocalSingleThreadedMode(); }
    LocalSingleThreadedScope(const LocalSingleThreadedScope&) = delete;
    LocalSingleThreadedScope& operator=(const LocalSingleThreadedScope&) = delete;
};

}  // namespace details

template <typename Op>
ParallelMatrixVectorProductPool<Op>::PoolData::PoolData(int numWorkers_)
    : masterThreadId(std::this_thread::get_id()), numWorkers(numWorkers_) {
    TAVIK_CHECK(numWorkers >= 0, "Invalid number of workers.");
    workerThreadIds.resize(size_t(std::max(numWorkers, 0)));
}

template <typename Op>
void ParallelMatrixVectorProductPool<Op>::InitializePool() const {
    TAVIK_CHECK(!_poolData, "Pool must be shut down before it's initialized again.");
    const int size = details::ProductPoolSize(*_problemData.op);
    _poolActive = size >= 2;
    if (!_poolActive) return;
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    TAVIK_CHECK(scheduler);
    if (!scheduler) {
        _poolActive = false;
        return;
    }

    const int requested = _masterPerformsProduct ? size - 1 : size;
    _poolData = std::make_shared<PoolData>(requested);
    const int extraRange = _masterPerformsProduct ? 1 : 0;
    const TaskSemaphore placement(0);
    std::function<void(int, int)> job = [poolData = _poolData, placement, problem = &_problemData,
                                         extraRange](int index, int count) {
        TaskScheduler::PushLocalSingleThreadedMode();
        MatrixVectorProductTask(*problem, *poolData, index, count + extraRange);
        TaskScheduler::PopLocalSingleThreadedMode();
        placement.Done(1);
    };
    const int minimum = (requested + 1) / 2;
    const int placed = scheduler->BatchEnqueueOnAvailableWorkers(placement, std::move(job), minimum, requested, false);
    if (placed < minimum) {
        _poolActive = false;
        if (placed == 0) {
            _poolData.reset();
            return;
        }
        // the placed ones are told to leave; ReleaseWorkers waits for them
        _poolData->numWorkers = placed;
        ShutdownPool();
        return;
    }
    _poolData->numWorkers = placed;
    if (_masterPerformsProduct) {
        const std::vector<int> bounds = details::ParallelRowBoundaries(*_problemData.op, placed + 1);
        _masterRowBegin = bounds[size_t(placed)];
        _masterRowEnd = bounds[size_t(placed) + 1];
    }
    const std::chrono::nanoseconds budget = GetProductPoolTestHooks().startBudget;
    if (!WaitForWorkersStartup(budget.count() > 0 ? budget : kStartupTimeout)) {
        ShutdownPool();
        _poolActive = false;
    }
}

template <typename Op>
bool ParallelMatrixVectorProductPool<Op>::WaitForWorkersStartup(std::chrono::nanoseconds timeout) const {
    PoolData& pool = *_poolData;
    const auto start = std::chrono::system_clock::now();
    details::SpinUntil([&] {
        return pool.numStarted.load(std::memory_order_acquire) >= pool.numWorkers ||
               std::chrono::system_clock::now() - start > timeout;
    });
    if (pool.numStarted.load(std::memory_order_acquire) < pool.numWorkers) return false;
    const std::unordered_set<std::thread::id> ids(pool.workerThreadIds.begin(),
                                                  pool.workerThreadIds.begin() + pool.numWorkers);
    return int(ids.size()) == pool.numWorkers && !ids.contains(pool.masterThreadId);
}

template <typename Op>
void ParallelMatrixVectorProductPool<Op>::MatrixVectorProductTask(ProblemData& problem, PoolData& pool,
                                                                  int workerIndex, int numRanges) {
    std::thread::id id = std::this_thread::get_id();
    if (auto* onStart = GetProductPoolTestHooks().onWorkerStart) onStart(workerIndex, numRanges, id);
    pool.workerThreadIds[size_t(workerIndex)] = id;
    pool.numStarted.fetch_add(1);

    int begin = 0;
    int end = 0;
    {
        const std::vector<int> bounds = details::ParallelRowBoundaries(*problem.op, numRanges);
        begin = bounds[size_t(workerIndex)];
        end = bounds[size_t(workerIndex) + 1];
    }
    int command = 0;
    for (int k = 1;; ++k) {
        details::SpinUntil([&] {
            const int c = pool.command.load(std::memory_order_acquire);
            return c == k || c == kShutdownCommand;
        });
        command = pool.command.load(std::memory_order_acquire);
        if (command != k) break;
        OutVector y(problem.y, problem.yRows);
        details::ParallelRangeProduct(*problem.op, InVector(problem.x, problem.xRows), y, begin, end);
        pool.numRemaining.fetch_sub(1);
    }
    TAVIK_CHECK(command == kShutdownCommand, "Unexpected command.");
    if (auto* onExit = GetProductPoolTestHooks().onWorkerExit) onExit(workerIndex);
    pool.exitSemaphore.Done(1);
}

template <typename Op>
template <typename X, typename Y>
void ParallelMatrixVectorProductPool<Op>::Post(const X& x, Y& y) const {
    _problemData.x = x.data();
    _problemData.xRows = x.Rows();
    _problemData.y = y.data();
    _problemData.yRows = y.Rows();
    _poolData->numRemaining.exchange(_poolData->numWorkers);
    _poolData->command.fetch_add(1);
}

template <typename Op>
void ParallelMatrixVectorProductPool<Op>::WaitForProduct() const {
    const PoolData& pool = *_poolData;
    details::SpinUntil([&] { return pool.numRemaining.load(std::memory_order_acquire) <= 0; });
}

template <typename Op>
template <typename X, typename Y>
void ParallelMatrixVectorProductPool<Op>::operator()(const X& x, Y& y) const {
    if (_numProducts == 0) InitializePool();
    if (_poolActive) {
        const details::LocalSingleThreadedScope singleThreaded;
        TAVIK_CHECK(std::this_thread::get_id() == _poolData->masterThreadId,
                    "operator() must be called from the master thread.");
        Post(x, y);
        if (_masterPerformsProduct) details::ParallelRangeProduct(*_problemData.op, x, y, _masterRowBegin, _masterRowEnd);
        WaitForProduct();
    } else {
        details::OperatorProduct<Op>::Apply(*_problemData.op, x, y);
    }
    ++_numProducts;
}

template <typename Op>
template <typename X, typename Y>
void ParallelMatrixVectorProductPool<Op>::AsyncApply(const X& x, Y& y, const Callback& before, const Callback& during,
                                                     const Callback& after) const {
    TAVIK_CHECK(!_masterPerformsProduct,
                "AsyncApply requires the pool to be set up with the master thread not participating in the product.");
    if (_masterPerformsProduct) {
        // the master's rows cannot overlap its callbacks: the product runs between them instead
        before();
        (*this)(x, y);
        during();
        after();
        return;
    }
    if (_numProducts == 0) InitializePool();
    std::optional<details::LocalSingleThreadedScope> singleThreaded;
    if (_poolActive) singleThreaded.emplace();
    before();
    if (_poolActive) {
        TAVIK_CHECK(std::this_thread::get_id() == _poolData->masterThreadId,
                    "AsyncApply must be called from the master thread.");
        Post(x, y);
        {
            // a throwing `during` still waits: the workers write y until the product is done
            struct Completion {
                const ParallelMatrixVectorProductPool& pool;
                ~Completion() { pool.WaitForProduct(); }
            } completion{*this};
            during();
        }
    } else {
        const TaskSemaphore done(0);
        const Op& op = *_problemData.op;
        if (const TaskScheduler* scheduler = TaskScheduler::TryGet(); scheduler && scheduler->GetNumOtherThreads() > 0) {
            TaskScheduler::TryGet()->AddTask(done, "MatrixVectorProduct",
                                             [&op, &x, &y] { details::OperatorProduct<Op>::Apply(op, x, y); });
        } else {
            details::OperatorProduct<Op>::Apply(op, x, y);
        }
        struct Completion {
            const TaskSemaphore& done;
            ~Completion() { done.Wait(); }
        } completion{done};
        during();
    }
    after();
    ++_numProducts;
}

template <typename Op>
void ParallelMatrixVectorProductPool<Op>::ShutdownPool() const {
    TAVIK_CHECK(std::this_thread::get_id() == _poolData->masterThreadId,
                "Pool must be shut down from the master thread.");
    TAVIK_CHECK(_poolData->command != kShutdownCommand, "Pool has already been shut down.");
    // raised before the command changes, so no leaving worker lowers it first
    _poolData->exitSemaphore.Add(_poolData->numWorkers);
    _poolData->command.exchange(kShutdownCommand);
}

template <typename Op>
void ParallelMatrixVectorProductPool<Op>::ReleaseWorkers() const {
    if (!_poolData) return;
    TAVIK_CHECK(std::this_thread::get_id() == _poolData->masterThreadId,
                "Workers must be released from the master thread.");
    if (_poolActive) {
        ShutdownPool();
        _poolActive = false;
    } else {
        TAVIK_CHECK(_poolData->command == kShutdownCommand);
    }
    _poolData->exitSemaphore.Wait();
    _poolData.reset();
}

}  // namespace tavik::krylov
