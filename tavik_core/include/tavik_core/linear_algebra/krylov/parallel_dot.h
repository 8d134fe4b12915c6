#pragma once
// Collective dot products inside a fixed group of workers that run the same iteration in
// lockstep: each worker brings the partial over its own rows and every worker gets back the same
// float, bit for bit, so that each can take the iteration's decisions on its own.
#include <tavik_core/utils/simd.h>
#include <tavik_core/utils/task_semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace tavik::krylov {

template <typename Scalar>
class ParallelDot;

// Sum of the n partials in the fixed order every worker uses: blocks of 32 into four 8-lane
// accumulators combined as first + ((second + third) + fourth), then blocks of 8 added lane-wise,
// the lanes folded as ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)), then the rest one by one.
float SumPartialsInFixedOrder(const float* partials, int n);

// Built once per solve for the planned group size; every worker then works on its own copy, which
// shares the partials and the arrival counters. Two slots rotate from one product to the next, so
// consecutive products need no barrier between them: only the last arriver of a product re-arms
// the other slot, and it cannot be reused before every worker has read it.
template <>
class ParallelDot<float> {
public:
    explicit ParallelDot(int workerCount);

    // Collective: each of the workerCount workers calls it once per product, in the same order,
    // with its own workerIndex and its own rows [begin, end) (together covering the product's
    // rows). Returns the dot product over the union of the ranges, identical on every worker.
    // Blocks, spinning, until every worker has published its partial.
    template <typename DotPolicy, typename X, typename Y, typename Index>
    float Dot(DotPolicy& dot, const X& x, const Y& y, Index begin, Index end, int workerIndex) const;

    // Shrinks this copy's group from the planned count to the numRunning workers that run; every
    // running worker calls it on its own copy before its first Dot, and exactly one of them
    // (isFirst) takes the absent workers' arrivals off the armed slot.
    void ShrinkGroup(int numRunning, bool isFirst);

    int GetWorkerCount() const { return _workerCount; }

private:
    // Spin slice after which a waiting worker yields the processor once.
    static constexpr std::chrono::nanoseconds kSpinSlice{1000000};

    // A row range of a vector, seen by the dot policy as a vector of its own.
    struct Segment {
        const float* first;
        int rows;
        int Rows() const { return rows; }
        const float* data() const { return first; }
    };

    int _workerCount;
    std::shared_ptr<std::array<std::vector<float>, 2>> _partialSums;
    std::shared_ptr<std::array<std::atomic<int>, 2>> _pendingCounts;
    mutable int _slot = 0;
};

inline ParallelDot<float>::ParallelDot(int workerCount)
    : _workerCount(workerCount),
      _partialSums(std::make_shared<std::array<std::vector<float>, 2>>()),
      _pendingCounts(std::make_shared<std::array<std::atomic<int>, 2>>()) {
    (*_pendingCounts)[0].store(0);
    (*_pendingCounts)[1].store(0);
    const size_t size = workerCount > 0 ? size_t(workerCount) : 0;
    (*_partialSums)[0].assign(size, 0.0f);
    (*_partialSums)[1].assign(size, 0.0f);
    // armed last: nobody publishes before the partials exist
    (*_pendingCounts)[0].store(workerCount);
}

inline void ParallelDot<float>::ShrinkGroup(int numRunning, bool isFirst) {
    const int absent = _workerCount - numRunning;
    _workerCount = numRunning;
    // only n decrements reach the armed counter, so it cannot complete before this subtraction
    if (isFirst && absent > 0) (*_pendingCounts)[size_t(_slot)].fetch_sub(absent);
}

template <typename DotPolicy, typename X, typename Y, typename Index>
float ParallelDot<float>::Dot(DotPolicy& dot, const X& x, const Y& y, Index begin, Index end,
                              int workerIndex) const {
    const int rows = end > begin ? int(end - begin) : 0;
    const float partial = rows > 0 ? float(dot(Segment{x.data() + begin, rows}, Segment{y.data() + begin, rows}))
                                   : 0.0f;
    const size_t s = size_t(_slot);
    std::atomic<int>& pending = (*_pendingCounts)[s];
    BusyWaitFor([&pending] { return pending.load() != 0; }, kSpinSlice);
    std::vector<float>& partials = (*_partialSums)[s];
    partials[size_t(workerIndex)] = partial;
    const bool lastArriver = pending.fetch_sub(1) == 1;
    BusyWaitFor([&pending] { return pending.load() == 0; }, kSpinSlice);
    const float sum = SumPartialsInFixedOrder(partials.data(), _workerCount);
    _slot = int(s ^ 1);
    if (lastArriver) (*_pendingCounts)[s ^ 1].fetch_add(_workerCount);
    return sum;
}

inline float SumPartialsInFixedOrder(const float* partials, int n) {
    using V = Simd<float, 8>;
    V first{}, second{}, third{}, fourth{};
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        first = first + V::LoadUnaligned(partials + i);
        second = second + V::LoadUnaligned(partials + i + 8);
        third = third + V::LoadUnaligned(partials + i + 16);
        fourth = fourth + V::LoadUnaligned(partials + i + 24);
    }
    V lanes = first + ((second + third) + fourth);
    for (; i + 8 <= n; i += 8) lanes = lanes + V::LoadUnaligned(partials + i);
    float sum = HorizontalSum(lanes);
    for (; i < n; ++i) sum += partials[i];
    return sum;
}

}  // namespace tavik::krylov
