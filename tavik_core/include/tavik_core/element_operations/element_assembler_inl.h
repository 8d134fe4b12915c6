#pragma once
// The element assembler's bodies, included only by the units that instantiate them (the rows of
// element_assembler_instances.inc); other code sees the extern declarations of element_assembler.h. Everything is a
// template over the element's shape: K node slots of D DoFs, with or without a displacement gather, and the residual
// and Hessian requests of the launch path.
#include <tavik_core/element_operations/element_assembler.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/task_scheduler.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <type_traits>

namespace tavik::details {

// The first exception of the runs of one launch; the launcher rethrows it after the join.
struct AssemblyFailure {
    std::atomic<bool> claimed{false};
    std::exception_ptr exception;

    void Record(std::exception_ptr e) {
        if (!claimed.exchange(true)) exception = std::move(e);
    }
};

// What one launch shares, by reference, with all its runs; only the work state, the partial slots, the failure record
// and the targets behind the views are written.
template <int K, int D, bool WithDisp>
struct AssemblyTaskContext {
    static constexpr int N = K * D;
    const bool& assemObj;
    double* const& outObj;
    const Span<int const>& elements;
    const int& numElements;
    const Span<int const>& dofs;  // N per element
    const ElementOperationOf<N, WithDisp>& operation;
    const bool& psdProjection;
    const DisplacementView& displacements;
    const NodalBasedStructure& structure;
    const ResidualView& residual;
    const HessianView<D>& hessian;
    const int& numSubTasks;
    const Span<bool const>& elementMask;
    WorkState& workState;
    DynamicArray<double>& partials;  // one slot per sub-task when the assembly goes by sub-task and
                                     // assembles the objective
    AssemblyFailure& failure;
    const bool& bySubTask;
};

struct NoBatch {};

// One run's batch buffers, only those its launch path uses.
template <int N, bool WithDisp, bool Res, bool DRes>
struct BatchBuffers {
    alignas(32) NdArray<int, 8> ids;
    Simd<double, 8> obj;
    [[no_unique_address]] std::conditional_t<WithDisp, DofBatch<N>, NoBatch> u;
    [[no_unique_address]] std::conditional_t<Res, DofBatch<N>, NoBatch> r;
    [[no_unique_address]] std::conditional_t<DRes, HessianBatch<N>, NoBatch> h;
};

// Where one lane's element lands in the Hessian: its row of block positions and, per node slot, the first value of the
// node's panel and the panel's row length in floats.
template <int K>
struct LaneBlockAddresses {
    const int32_t* slots;
    float* panels[K];
    int strides[K];
};

// Looks up element e's addresses and prefetches the first line of each of its panels.
template <int K, int D>
void LookUpLaneBlocks(const NodalBasedStructure& structure, const int* rowOffsets, float* values, int e,
                      LaneBlockAddresses<K>& lane) {
    const int* nodes = structure.elemToNode.GetTargets().data() + structure.elemToNode.GetOffsets()[e];
    lane.slots = structure.elemBlockSlots.data() + static_cast<ptrdiff_t>(structure.elemBlockSlotStride) * e;
    for (int a = 0; a < K; ++a) {
        const int o = rowOffsets[nodes[a]];
        lane.panels[a] = values + static_cast<ptrdiff_t>(D * D) * o;
        lane.strides[a] = D * (rowOffsets[nodes[a] + 1] - o);
        __builtin_prefetch(lane.panels[a], 1);
    }
}

// dst[c] += lane k of src[c] for c < D, touching exactly those D floats (the float after them may belong to a node
// another task is updating). One float at a time: the lane's values lie in D different 8-wide vectors, and gathering
// them into one 4-wide vector for a masked read and a write of 8 + 4 bytes went through memory and made the scatter
// three times as slow per element.
template <int D>
void AddLane(float* dst, const Simd<float, 8>* src, int k) {
    static_assert(D == 3 || D == 4, "nodes carry 3 or 4 DoFs");
    // g++ -O2 left this and the row loop rolled: seven instructions per float added instead of three or four
#pragma GCC unroll 4
    for (int c = 0; c < D; ++c) dst[c] += src[c][k];
}

// Adds lanes 0 .. m - 1 into the targets, lane after lane, slot after slot: the residual of node slot a, then the
// blocks of its block row. Two sub-tasks that share a node never run together, so plain additions of exactly D floats
// per access are safe. The next lane's addresses are looked up (and its panels prefetched) before the current lane is
// added, so their dependent reads overlap the additions.
template <int K, int D, bool WithDisp, bool Res, bool DRes>
void ScatterBatch(const AssemblyTaskContext<K, D, WithDisp>& ctx, const BatchBuffers<K * D, WithDisp, Res, DRes>& b,
                  int m) {
    constexpr int N = K * D;
    const int* dofs = ctx.dofs.data();
    float* residual = nullptr;
    if constexpr (Res) residual = ctx.residual.data();
    const int* rowOffsets = nullptr;
    float* values = nullptr;
    LaneBlockAddresses<K> lanes[2];
    if constexpr (DRes) {
        rowOffsets = ctx.hessian._ptr.data();
        values = ctx.hessian._v.data();
        LookUpLaneBlocks<K, D>(ctx.structure, rowOffsets, values, b.ids[0], lanes[0]);
    }
    for (int k = 0; k < m; ++k) {
        const int e = b.ids[k];
        if constexpr (DRes)
            if (k + 1 < m) LookUpLaneBlocks<K, D>(ctx.structure, rowOffsets, values, b.ids[k + 1], lanes[(k + 1) & 1]);
        const LaneBlockAddresses<K>& lane = lanes[k & 1];
        for (int a = 0; a < K; ++a) {
            // r[g + c] += r_e[D a + c]
            if constexpr (Res) AddLane<D>(residual + dofs[N * e + D * a], &b.r[D * a], k);
            if constexpr (DRes) {
                for (int bb = 0; bb < K; ++bb) {
                    const int p = lane.slots[K * a + bb];
                    // a pair the pattern lacks was reported when the structure was built
                    if (p < 0) continue;
                    // H(node a, node b)[r][c] += H_e[(D a + r) N + D b + c]
#pragma GCC unroll 4
                    for (int r = 0; r < D; ++r)
                        AddLane<D>(lane.panels[a] + lane.strides[a] * r + D * p, &b.h[(D * a + r) * N + D * bb], k);
                }
            }
        }
    }
}

// Zeroes the requested buffers, gathers, calls the operation and, when it contributes, adds the batch's objective
// (lanes 0 .. m - 1 in order, from 0.0) to *objective and scatters the batch.
template <int K, int D, bool WithDisp, bool Res, bool DRes>
void ProcessBatch(const AssemblyTaskContext<K, D, WithDisp>& ctx, BatchBuffers<K * D, WithDisp, Res, DRes>& b, int m,
                  double* objective) {
    constexpr int N = K * D;
    const bool assemObj = ctx.assemObj;
    if (assemObj) b.obj = Simd<double, 8>(0.0);
    if constexpr (Res)
        for (auto& x : b.r) x = Simd<float, 8>(0.0f);
    if constexpr (DRes)
        for (auto& x : b.h) x = Simd<float, 8>(0.0f);
    Simd<double, 8>* obj = assemObj ? &b.obj : nullptr;
    DofBatch<N>* r = nullptr;
    HessianBatch<N>* h = nullptr;
    if constexpr (Res) r = &b.r;
    if constexpr (DRes) h = &b.h;
    bool contributes;
    if constexpr (WithDisp) {
        const float* u = ctx.displacements.data();
        for (int k = 0; k < 8; ++k) {
            const int* g = ctx.dofs.data() + static_cast<ptrdiff_t>(N) * b.ids[k];
            for (int d = 0; d < N; ++d) b.u[d][k] = u[g[d]];
        }
        contributes = ctx.operation(b.ids, ctx.dofs, b.u, obj, r, h, ctx.psdProjection);
    } else {
        contributes = ctx.operation(b.ids, ctx.dofs, obj, r, h, ctx.psdProjection);
    }
    if (!contributes) return;
    if (assemObj) {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) sum += b.obj[k];
        *objective += sum;
    }
    if constexpr (Res || DRes) ScatterBatch<K, D, WithDisp, Res, DRes>(ctx, b, m);
}

// Every cache line of `bytes` bytes from `p`.
inline void PrefetchLines(const void* p, size_t bytes) {
    constexpr uintptr_t kLine = 64;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(kLine - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes - 1) & ~(kLine - 1);
    for (uintptr_t a = first; a <= last; a += kLine) __builtin_prefetch(reinterpret_cast<const void*>(a));
}

// The records of element e that the gather and the scatter read: its global indices, its block slots and its nodes.
// A sub-task's list jumps through the element arrays where the hardware prefetcher cannot follow; waiting for these
// lines was a sixth of the sub-task path's time on one thread.
template <int K, int D, bool WithDisp>
void PrefetchElementRecords(const AssemblyTaskContext<K, D, WithDisp>& ctx, int e) {
    constexpr int N = K * D;
    const NodalBasedStructure& structure = ctx.structure;
    PrefetchLines(ctx.dofs.data() + static_cast<ptrdiff_t>(N) * e, N * sizeof(int));
    if (structure.elemBlockSlotStride > 0)
        PrefetchLines(structure.elemBlockSlots.data() + static_cast<ptrdiff_t>(structure.elemBlockSlotStride) * e,
                      static_cast<size_t>(structure.elemBlockSlotStride) * sizeof(int32_t));
    __builtin_prefetch(structure.elemToNode.GetTargets().data() + structure.elemToNode.GetOffsets()[e]);
}

// Runs `list` (count entries; element p is list[p], or p itself without a list) in batches of 8, the spare lanes of the
// last batch repeating its last element. A list's next batch is prefetched while the current one is processed.
template <int K, int D, bool WithDisp, bool Res, bool DRes>
void ProcessList(const AssemblyTaskContext<K, D, WithDisp>& ctx, BatchBuffers<K * D, WithDisp, Res, DRes>& b,
                 const int* list, int count, double* objective) {
    for (int l = 0; l < count; l += 8) {
        const int m = std::min(count - l, 8);
        if (list != nullptr)
            for (int q = l + 8; q < std::min(count, l + 16); ++q) PrefetchElementRecords(ctx, list[q]);
        for (int k = 0; k < 8; ++k) {
            const int p = l + std::min(k, m - 1);
            b.ids[k] = list != nullptr ? list[p] : p;
        }
        ProcessBatch<K, D, WithDisp, Res, DRes>(ctx, b, m, objective);
    }
}

// One acquired sub-task: its element list, filtered through the mask into `active` when there is one, in batches.
template <int K, int D, bool WithDisp, bool Res, bool DRes>
void AssembleSubtask(const AssemblyTaskContext<K, D, WithDisp>& ctx, BatchBuffers<K * D, WithDisp, Res, DRes>& b,
                     const int* list, int count, DynamicArray<int>& active, double* objective) {
    if (!ctx.elementMask.empty()) {
        const bool* mask = ctx.elementMask.data();
        active.clear();
        for (int i = 0; i < count; ++i)
            if (mask[list[i]]) active.emplace_back(list[i]);
        list = active.data();
        count = isize(active);
    }
    ProcessList<K, D, WithDisp, Res, DRes>(ctx, b, list, count, objective);
}

// The sub-task parts of the two task bodies that assemble the Hessian.
template <int K, int D, bool WithDisp>
void AssembleObjResDResSubtask(const AssemblyTaskContext<K, D, WithDisp>& ctx,
                               BatchBuffers<K * D, WithDisp, true, true>& b, const int* list, int count,
                               DynamicArray<int>& active, double* objective) {
    AssembleSubtask<K, D, WithDisp, true, true>(ctx, b, list, count, active, objective);
}

template <int K, int D, bool WithDisp>
void AssembleObjDResSubtask(const AssemblyTaskContext<K, D, WithDisp>& ctx,
                            BatchBuffers<K * D, WithDisp, false, true>& b, const int* list, int count,
                            DynamicArray<int>& active, double* objective) {
    AssembleSubtask<K, D, WithDisp, false, true>(ctx, b, list, count, active, objective);
}

// One sub-task of an assembly, by the kind of its task body.
template <int K, int D, bool WithDisp, bool Res, bool DRes>
void AssembleSubtaskOf(const AssemblyTaskContext<K, D, WithDisp>& ctx, BatchBuffers<K * D, WithDisp, Res, DRes>& b,
                       int s, DynamicArray<int>& active, double* objective) {
    const Span<const int> row = ctx.structure.subTaskToElem.NodeTargets(s);
    if constexpr (Res && DRes)
        AssembleObjResDResSubtask<K, D, WithDisp>(ctx, b, row.data(), isize(row), active, objective);
    else if constexpr (DRes)
        AssembleObjDResSubtask<K, D, WithDisp>(ctx, b, row.data(), isize(row), active, objective);
    else
        AssembleSubtask<K, D, WithDisp, Res, DRes>(ctx, b, row.data(), isize(row), active, objective);
}

// One task of an assembly. An assembly that goes by sub-task claims sub-tasks until none is left, storing each one's
// objective in its partial slot; alone, its one task walks them in the structure's serial order, in which every node
// takes its elements' terms as in any parallel run, so the sums do not depend on the task count. An assembly too
// small to go by sub-task walks the subset's list (or all elements) in order, adding each batch straight to the
// objective.
template <int K, int D, bool WithDisp, bool Res, bool DRes>
void AssemblyTask(const AssemblyTaskContext<K, D, WithDisp>& ctx, int numTasks, AssemblyScratch::TaskLists& lists) {
    BatchBuffers<K * D, WithDisp, Res, DRes> b;
    double unused = 0.0;
    if (!ctx.bySubTask) {
        if (ctx.numElements <= 0) return;
        double* objective = ctx.assemObj ? ctx.outObj : &unused;
        ProcessList<K, D, WithDisp, Res, DRes>(ctx, b, ctx.elements.empty() ? nullptr : ctx.elements.data(),
                                               ctx.numElements, objective);
        return;
    }
    const NodalBasedStructure& structure = ctx.structure;
    if (numTasks == 1) {
        double partial = 0.0;
        double* objective = ctx.assemObj ? &partial : &unused;
        for (const int s : structure.serialOrder) {
            AssembleSubtaskOf<K, D, WithDisp, Res, DRes>(ctx, b, s, lists.active, objective);
            if (ctx.assemObj) {
                ctx.partials[s] = partial;
                partial = 0.0;
            }
        }
        return;
    }
    DynamicArray<int>& active = lists.active;
    DynamicArray<uint64_t>& candidates = lists.candidates;
    candidates.resize(static_cast<size_t>(ctx.workState.NumWords()));
    std::fill(candidates.begin(), candidates.end(), uint64_t(0));
    const Span<uint64_t> local(candidates.data(), candidates.size());
    int previous = -1;
    double partial = 0.0;
    double* objective = ctx.assemObj ? &partial : &unused;
    while (true) {
        if (previous != -1) {
            ctx.workState.Complete(previous, local);
            if (ctx.assemObj) {
                ctx.partials[previous] = partial;
                partial = 0.0;
            }
        }
        const int s = ctx.workState.Acquire(local);
        if (s == -1) break;
        AssembleSubtaskOf<K, D, WithDisp, Res, DRes>(ctx, b, s, active, objective);
        previous = s;
    }
}

// A run that fails stops the others through the work state and leaves its exception to the launcher, which rethrows it
// once every run has returned.
template <int K, int D, bool WithDisp, bool Res, bool DRes>
void RunAssemblyTask(const AssemblyTaskContext<K, D, WithDisp>& ctx, int numTasks,
                     AssemblyScratch::TaskLists& lists) noexcept {
    try {
        AssemblyTask<K, D, WithDisp, Res, DRes>(ctx, numTasks, lists);
    } catch (...) {
        ctx.workState.Abort();
        ctx.failure.Record(std::current_exception());
    }
}

// The partials in one fixed association: four 4-lane accumulators over runs of 16, then runs of 4, then the rest one by
// one; the result depends only on the values and their count.
inline double FoldPartials(const double* a, int n) {
    double A[4] = {}, B[4] = {}, C[4] = {}, E[4] = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int l = 0; l < 4; ++l) {
            A[l] += a[i + l];
            B[l] += a[i + 4 + l];
            C[l] += a[i + 8 + l];
            E[l] += a[i + 12 + l];
        }
    }
    double V[4];
    for (int l = 0; l < 4; ++l) V[l] = A[l] + ((B[l] + C[l]) + E[l]);
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) V[l] += a[i + l];
    double s = (V[0] + V[2]) + (V[1] + V[3]);
    for (; i < n; ++i) s += a[i];
    return s;
}

// Tasks: at most the threads (the caller included), the sub-tasks per colour on average, and one per 60 elements; 0
// without sub-tasks. Counts below 2 run the single-task path.
inline int AssemblyTaskCount(const NodalBasedStructure& structure, int numElements, int numThreads) {
    const int numSubTasks = isize(structure.subTaskColors);
    if (numSubTasks == 0) return 0;
    const int numColors = std::max(1, structure.colorToSubTask.NumNodes());
    return std::min({numThreads, (numSubTasks + numColors - 1) / numColors, std::max(1, numElements / 60)});
}

// The structure's scratch while no other assembly holds it, else one of this assembly's own.
class HeldAssemblyScratch {
public:
    explicit HeldAssemblyScratch(const NodalBasedStructure& structure) {
        AssemblyScratch* kept = structure.assemblyScratch.get();
        if (kept != nullptr && kept->TryClaim())
            _kept = kept;
        else
            _own.emplace();
    }
    ~HeldAssemblyScratch() {
        if (_kept != nullptr) _kept->Release();
    }
    HeldAssemblyScratch(const HeldAssemblyScratch&) = delete;
    HeldAssemblyScratch& operator=(const HeldAssemblyScratch&) = delete;

    AssemblyScratch& Get() { return _kept != nullptr ? *_kept : *_own; }

private:
    AssemblyScratch* _kept = nullptr;
    std::optional<AssemblyScratch> _own;
};

// What the queued tasks of one launch reach through a single pointer, which a task function stores without a heap
// block; each task takes the next of the scratch's task lists.
template <int K, int D, bool WithDisp>
struct AssemblyLaunch {
    const AssemblyTaskContext<K, D, WithDisp>& ctx;
    AssemblyScratch& scratch;
    int numTasks;
    std::atomic<int> nextTask{1};
};

template <int K, int D, bool Res, bool DRes, bool WithDisp>
void DynamicLoadBalancingAssembly(Span<int const> dofs, const NodalBasedStructure& structure,
                                  const ElementOperationOf<K * D, WithDisp>& operation,
                                  const DisplacementView& displacements, Span<int const> elements,
                                  Span<bool const> elementMask, bool assemObj, bool psdProjection, double* outObj,
                                  ResidualView residual, HessianView<D> hessian) {
    const int numSubTasks = isize(structure.subTaskColors);
    const int numElements = !elements.empty() ? isize(elements) : structure.elemToNode.NumNodes();
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int numThreads = scheduler != nullptr ? scheduler->GetNumOtherThreads() + 1 : 1;
    const int tasks = AssemblyTaskCount(structure, numElements, numThreads);
    const int numTasks = tasks >= 2 ? tasks : 1;
    // by sub-task whenever some thread count would split the assembly, so that the result is the same for every count
    const bool bySubTask = AssemblyTaskCount(structure, numElements, std::numeric_limits<int>::max()) >= 2;

    HeldAssemblyScratch held(structure);
    AssemblyScratch& scratch = held.Get();
    WorkState& workState = scratch.workState;
    workState.Reset(structure);
    if (isize(scratch.tasks) < numTasks) scratch.tasks.resize(static_cast<size_t>(numTasks));
    // any task may claim the largest sub-task: room for it in every list means no growth in a warm assembly
    if (bySubTask && !elementMask.empty()) {
        size_t largest = 0;
        for (int s = 0; s < numSubTasks; ++s)
            largest = std::max(largest, structure.subTaskToElem.NodeTargets(s).size());
        for (int t = 0; t < numTasks; ++t) scratch.tasks[static_cast<size_t>(t)].active.reserve(largest);
    }
    DynamicArray<double>& partials = scratch.partials;
    if (bySubTask && assemObj) partials.resize_noinit(static_cast<size_t>(numSubTasks));
    AssemblyFailure failure;
    const AssemblyTaskContext<K, D, WithDisp> ctx{
        assemObj,  outObj,   elements, numElements, dofs,        operation, psdProjection, displacements,
        structure, residual, hessian,  numSubTasks, elementMask, workState, partials,      failure, bySubTask};
    AssemblyLaunch<K, D, WithDisp> launch{ctx, scratch, numTasks};
    const TaskSemaphore& semaphore = scratch.semaphore;
    if (numTasks >= 2) {
        if (scheduler == nullptr && OnAssertionFailure(__FILE__, __LINE__, "scheduler")) __builtin_trap();
        semaphore.Add(numTasks - 1);
        int enqueued = 0;
        try {
            for (; enqueued < numTasks - 1; ++enqueued) {
                scheduler->AddTaskNoProfile(
                    [run = &launch] {
                        // the task's own handle: the launcher may return and drop the scratch once the count is 0
                        const TaskSemaphore done = run->scratch.semaphore;
                        const int t = run->nextTask.fetch_add(1, std::memory_order_relaxed);
                        RunAssemblyTask<K, D, WithDisp, Res, DRes>(run->ctx, run->numTasks,
                                                                   run->scratch.tasks[static_cast<size_t>(t)]);
                        done.Done(1);
                    },
                    false);
            }
        } catch (...) {
            // the tasks already queued still run against this frame: stop and wait for them
            workState.Abort();
            semaphore.Done(numTasks - 1 - enqueued);
            semaphore.Wait();
            throw;
        }
    }
    RunAssemblyTask<K, D, WithDisp, Res, DRes>(ctx, numTasks, scratch.tasks[0]);
    semaphore.Wait();
    if (failure.exception) std::rethrow_exception(failure.exception);
    if (assemObj && bySubTask) *outObj += FoldPartials(partials.data(), numSubTasks);
}

// The subset's two spans must both be empty or both be set, the mask one flag per element: with one of them alone the
// result would depend on the task count.
inline bool CheckActiveSubset(const AssemblyActiveSubset& subset, int numElements) {
    if (subset.elements.empty() != subset.elementMask.empty()) {
        if (OnAssertionFailure(__FILE__, __LINE__, "subset.elements.empty() == subset.elementMask.empty()",
                               "An active subset needs both its element list and its element "
                               "mask."))
            __builtin_trap();
        return false;
    }
    if (!subset.elementMask.empty() && isize(subset.elementMask) != numElements) {
        if (OnAssertionFailure(__FILE__, __LINE__, "isize(subset.elementMask) == numElements",
                               "The active element mask must hold one flag per element."))
            __builtin_trap();
        return false;
    }
    return true;
}

// The workers read n global indices per element: a padded width or a plain row of another length would shift every
// element after the first onto another's indices.
inline bool CheckIndexRows(const Local2GlobalMap& map, int n) {
    if (map.HasPaddedIndices()) {
        if (map.GetPaddedStride() == n) return true;
        if (OnAssertionFailure(__FILE__, __LINE__, "map.GetPaddedStride() == N",
                               "The padded global indices are %d per element, the element has %d DoFs.",
                               map.GetPaddedStride(), n))
            __builtin_trap();
        return false;
    }
    const Span<const int> sizes = map.GetElementSizes();
    const auto other = std::find_if(sizes.begin(), sizes.end(), [n](int size) { return size != n; });
    if (other == sizes.end()) return true;
    if (OnAssertionFailure(__FILE__, __LINE__, "map.GetElementSize(e) == N",
                           "Element %d has %d global indices, the element has %d DoFs.",
                           static_cast<int>(other - sizes.begin()), *other, n))
        __builtin_trap();
    return false;
}

// The shape body that every element type of K nodes with D DoFs each runs.
template <int K, int D, bool WithDisp>
void AssembleElements(const Local2GlobalMap& map, const NodalBasedStructure& structure,
                      const ElementOperationOf<K * D, WithDisp>& operation, DisplacementView displacements,
                      AssemblyResults<float> results, const AssemblyActiveSubset& subset) {
    const Span<int const> dofs = map.HasPaddedIndices() ? map.GetPaddedGlobalIndices() : map.GetGlobalIndices();
    const AssemblyParams& params = results.params;
    // any other alternative throws std::bad_variant_access before anything is written
    HessianView<D> hessian;
    if (params.assemDRes) hessian = std::get < D == 3 ? 0 : 1 > (results.dres);
    if (!CheckActiveSubset(subset, structure.elemToNode.NumNodes())) return;
    if (!CheckIndexRows(map, K * D)) return;
    bool assemObj = params.assemObj;
    if (assemObj && results.obj == nullptr) {
        if (OnAssertionFailure(__FILE__, __LINE__, "outObj", "Invalid objective pointer.")) __builtin_trap();
        assemObj = false;
    }
    const auto launch = [&]<bool Res, bool DRes>() {
        DynamicLoadBalancingAssembly<K, D, Res, DRes, WithDisp>(
            dofs, structure, operation, displacements, subset.elements, subset.elementMask, assemObj,
            params.psdProjection, results.obj, results.res, hessian);
    };
    if (params.assemRes && params.assemDRes)
        launch.template operator()<true, true>();
    else if (params.assemRes)
        launch.template operator()<true, false>();
    else if (params.assemDRes)
        launch.template operator()<false, true>();
    else
        launch.template operator()<false, false>();
}

template <typename E, int D, int W, bool WithDisp>
void AssembleObjResDResImpl(const Local2GlobalMap& map, const NodalBasedStructure& structure,
                            const EntryOperation<E, D, W, WithDisp>& operation, DisplacementView displacements,
                            AssemblyResults<float> results, const AssemblyActiveSubset& subset) {
    AssembleElements<kElementNodes<E>, D, WithDisp>(map, structure, operation, displacements, std::move(results),
                                                    subset);
}

}  // namespace tavik::details
