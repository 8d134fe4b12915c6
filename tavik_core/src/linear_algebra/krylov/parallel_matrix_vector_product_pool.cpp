// The product pools' test hooks, shared by every operator kind.
#include <tavik_core/linear_algebra/krylov/parallel_matrix_vector_product_pool.h>

#include <cstdint>

namespace tavik::krylov {

namespace {

using PoolWorkerStartHook = void (*)(int, int, std::thread::id&);

// Zero and null stand for "no hook set". Each value is a separate atomic, so worker threads can
// read it without a lock.
std::atomic<int> s_poolWorkCap{0};
std::atomic<int64_t> s_poolStartBudgetNs{0};
std::atomic<PoolWorkerStartHook> s_onPoolWorkerStart{nullptr};
std::atomic<void (*)(int)> s_onPoolWorkerExit{nullptr};

}  // namespace

// The four stores are independent, not one transaction, so hooks belong in place before any pool
// reads them.
void SetProductPoolTestHooks(const ProductPoolTestHooks& hooks) {
    s_poolWorkCap.store(hooks.workCap);
    s_poolStartBudgetNs.store(hooks.startBudget.count());
    s_onPoolWorkerStart.store(hooks.onWorkerStart);
    s_onPoolWorkerExit.store(hooks.onWorkerExit);
}

// Returns the same four values, so a saved result can be passed back to restore the earlier hooks.
ProductPoolTestHooks GetProductPoolTestHooks() {
    return {s_poolWorkCap.load(), std::chrono::nanoseconds(s_poolStartBudgetNs.load()), s_onPoolWorkerStart.load(),
            s_onPoolWorkerExit.load()};
}

}  // namespace tavik::krylov
