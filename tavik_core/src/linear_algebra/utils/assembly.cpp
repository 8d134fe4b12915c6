/*
 * Splits elements into sub-tasks that can be assembled in parallel and hands them to worker
 * threads in a valid order. NodalBasedStructure looks up where each element's node pairs sit in
 * the sparsity pattern, groups the elements, colours the sub-tasks that share nodes and turns the
 * colours into dependencies. WorkState tracks a run over that plan in shared atomic bit masks, one
 * bit per sub-task. A worker alternates Acquire and Complete until Acquire returns -1.
 */
#include <immintrin.h>
#include <sched.h>
#include <tavik_core/linear_algebra/utils/assembly.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/graph_coloring.h>

#include <algorithm>
#include <bit>
#include <functional>

namespace tavik {

namespace {

using IntGraph = Graph<int, int, DynamicArray>;

// Callers pass the whole sub-task index and pick the word themselves with s / 64: index 70 is bit
// 6 of word 1.
constexpr uint64_t Bit(int s) { return uint64_t(1) << (s & 63); }

// Position of `n` in the ascending row `indices`; -1 (after a failed check) when it is missing.
int FindSlot(Span<const int> indices, int n) {
    const int* it = std::lower_bound(indices.begin(), indices.end(), n);
    if (!(it != indices.end() && (*it == n))) {
        if (OnAssertionFailure(__FILE__, __LINE__, "it != indices.end() && (*it == n)", "Index not found."))
            __builtin_trap();
        return -1;
    }
    return static_cast<int>(it - indices.begin());
}

// Groups of about 30 used nodes per element, half up, in 1 .. 128.
int NodeGroupLimit(const IntGraph& nodeToElem, int numElements) {
    // Nodes without elements are left out of the count. With 10 used nodes and 40 elements, (300 +
    // 20) / 40 gives 8, which is 7.5 rounded up.
    uint64_t used = 0;
    for (int v = 0; v < nodeToElem.NumNodes(); ++v) used += nodeToElem.NodeTargets(v).empty() ? 0 : 1;
    if (numElements == 0 || used == 0) return 1;
    const uint64_t e = static_cast<uint64_t>(numElements);
    const uint64_t limit = (30 * used + e / 2) / e;
    return static_cast<int>(std::clamp<uint64_t>(limit, 1, 128));
}

}  // namespace

NodalBasedStructure::NodalBasedStructure(IntGraph elemToNodeIn, const IntGraph& nodeAdjacency)
    : elemToNode(std::move(elemToNodeIn)) {
    const int numElements = elemToNode.NumNodes();
    nodeToElem = Reverse(elemToNode, -1);
    // row v: the nodes of v's elements in first-reach order, v included; sorted it is the pattern
    IntGraph reach = Traverse(nodeToElem, elemToNode);
    // A copy is sorted because GreedyDecompose below still takes reach in first-reach order. An
    // adjacency passed in is used as it is, so its rows must be ascending for FindSlot and must
    // hold each pair of nodes that share an element.
    if (nodeAdjacency.NumNodes() == 0)
        nodeToNode = IntGraph(reach).SortTargets(std::less<int>());
    else
        nodeToNode = nodeAdjacency;

    int largest = 0;
    for (int e = 0; e < numElements; ++e) largest = std::max(largest, isize(elemToNode.NodeTargets(e)));
    // Elements may differ in node count, so each gets room for the largest. With at most 4 nodes
    // the stride is 16; a 3-node element fills 9 slots, row by row with its own node count, and
    // the other 7 become -1.
    elemBlockSlotStride = largest * largest;
    elemBlockSlots.reserve(static_cast<size_t>(elemBlockSlotStride) * static_cast<size_t>(numElements));
    const int patternRows = nodeToNode.NumNodes();
    for (int e = 0; e < numElements; ++e) {
        const Span<const int> nodes = elemToNode.NodeTargets(e);
        for (const int nj : nodes) {
            for (const int nk : nodes) {
                // A node past the last pattern row gets an empty row, so it ends in FindSlot's
                // failed check instead of an out-of-range read.
                const Span<const int> row = nj < patternRows ? nodeToNode.NodeTargets(nj) : Span<const int>();
                elemBlockSlots.emplace_back(FindSlot(row, nk));
            }
        }
        for (int k = isize(nodes) * isize(nodes); k < elemBlockSlotStride; ++k) elemBlockSlots.emplace_back(-1);
    }

    const IntGraph groups = GreedyDecompose(reach, NodeGroupLimit(nodeToElem, numElements));
    subTaskToElem = AggregateElements(groups, nodeToElem, numElements).SortTargets(std::less<int>());
    // The order of these calls matters: the masks and the serial order are both derived from the
    // dependencies that CreateSubTasks builds.
    CreateSubTasks();
    CreateDepMasks();
    CreateSerialOrder();
}

// Topological sort that takes the smallest ready index each time, which makes the result
// independent of thread timing. If sub-task 0 depends on 2, and 1 and 2 are free, the order is 1,
// 2, 0.
void NodalBasedStructure::CreateSerialOrder() {
    const int numSubTasks = subTaskToElem.NumNodes();
    DynamicArray<int> waiting(static_cast<size_t>(numSubTasks));
    // a min-heap of the ready sub-tasks
    DynamicArray<int> ready;
    for (int s = 0; s < numSubTasks; ++s) {
        waiting[s] = isize(subTaskDeps.NodeTargets(s));
        if (waiting[s] == 0) ready.emplace_back(s);
    }
    std::make_heap(ready.begin(), ready.end(), std::greater<int>());
    serialOrder.clear();
    serialOrder.reserve(static_cast<size_t>(numSubTasks));
    while (!ready.empty()) {
        std::pop_heap(ready.begin(), ready.end(), std::greater<int>());
        const int s = ready.back();
        ready.resize(ready.size() - 1);
        serialOrder.emplace_back(s);
        for (const int d : subTaskDependents.NodeTargets(s)) {
            if (--waiting[d] != 0) continue;
            ready.emplace_back(d);
            std::push_heap(ready.begin(), ready.end(), std::greater<int>());
        }
    }
    // Sub-tasks on a cycle never count down to zero, so they would be absent from the order.
    TAVIK_CHECK(isize(serialOrder) == numSubTasks, "The sub-task dependencies hold a cycle.");
}

// Sub-tasks sharing a node are neighbours, and the one of lower colour must run first. Since every
// dependency points to a strictly lower colour, no cycle can form. Dependencies already implied by
// others are dropped to keep the lists short.
void NodalBasedStructure::CreateSubTasks() {
    const int numSubTasks = subTaskToElem.NumNodes();
    {
        IntGraph subTaskToNode = Traverse(subTaskToElem, elemToNode);
        IntGraph nodeToSubTask = Reverse(subTaskToNode, -1);
        subTaskToSubTask = Traverse(subTaskToNode, nodeToSubTask).SortTargets(std::less<int>());
    }
    subTaskColors = SmallestLastColoring(subTaskToSubTask);
    colorToSubTask = GraphFromAssignments(subTaskColors);
    const int numColors = colorToSubTask.NumNodes();
    const int32_t* color = subTaskColors.data();

    // predecessors of each sub-task, built colour by colour, then laid out in sub-task order
    DynamicArray<int> start(static_cast<size_t>(numSubTasks));
    DynamicArray<int> count(static_cast<size_t>(numSubTasks));
    DynamicArray<int> lists;
    DynamicArray<int> mark;
    // mark[b] == a means b is already kept or implied for sub-task a. Stamping with a's own index
    // saves clearing the array between sub-tasks.
    mark.resize(static_cast<size_t>(numSubTasks), -1);
    DynamicArray<int> candidates;
    DynamicArray<int> work;
    for (int x = 1; x < numColors; ++x) {
        for (const int a : colorToSubTask.NodeTargets(x)) {
            candidates.clear();
            for (const int b : subTaskToSubTask.NodeTargets(a))
                if (color[b] < x) candidates.emplace_back(b);
            // Highest colours go first, so that a kept predecessor can mark the lower ones it
            // implies before their turn comes.
            std::stable_sort(candidates.begin(), candidates.end(),
                             [color](int p, int q) { return color[p] > color[q]; });
            start[a] = isize(lists);
            // a candidate reached from a kept one through strictly falling colours is implied
            for (int r = 0; r < isize(candidates);) {
                // Candidates of one colour cannot imply each other, so a whole run is kept before
                // the walk starts. Say a has colour 2 and neighbours b of colour 1 and c of colour
                // 0: if b and c are neighbours, the walk from b marks c and only b is stored;
                // otherwise both are.
                const int runColor = color[candidates[r]];
                work.clear();
                for (; r < isize(candidates) && color[candidates[r]] == runColor; ++r) {
                    const int b = candidates[r];
                    if (mark[b] == a) continue;
                    mark[b] = a;
                    lists.emplace_back(b);
                    work.emplace_back(b);
                }
                for (int i = 0; i < isize(work); ++i) {
                    const int w = work[i];
                    for (const int m : subTaskToSubTask.NodeTargets(w)) {
                        // The walk also passes through sub-tasks that are not neighbours of a,
                        // since an implied order may run through them.
                        if (color[m] >= color[w] || mark[m] == a) continue;
                        mark[m] = a;
                        work.emplace_back(m);
                    }
                }
            }
            count[a] = isize(lists) - start[a];
        }
    }
    GraphBuilder<int, int> deps(numSubTasks, isize(lists));
    // The lists were filled colour by colour, while the graph needs its rows in index order.
    for (int s = 0; s < numSubTasks; ++s) {
        const int* first = lists.data() + start[s];
        deps.append(first, first + count[s]);
    }
    subTaskDeps = IntGraph(std::move(deps));
    subTaskDependents = Reverse(subTaskDeps, numSubTasks);
}

// Packs the predecessors of each sub-task into word and mask pairs, so that Complete can test up
// to 64 with one load. Predecessors 3, 5 and 70 become mask 40 in word 0 and mask 64 in word 1.
// They are not sorted by index, so a word may occur in several records, which is harmless because
// each is tested separately.
void NodalBasedStructure::CreateDepMasks() {
    const int numSubTasks = isize(subTaskColors);
    GraphBuilder<details::AtomicDetails, int> masks(numSubTasks, subTaskDeps.NumTargets());
    for (int s = 0; s < numSubTasks; ++s) {
        masks.AddNode();
        details::AtomicDetails record{0, -1};
        for (const int p : subTaskDeps.NodeTargets(s)) {
            if (record.word != p / 64 && record.word != -1) {
                masks.AddTarget(record);
                record.mask = 0;
            }
            record.word = p / 64;
            record.mask |= Bit(p);
        }
        if (record.word != -1) masks.AddTarget(record);
    }
    depMasks = Graph<details::AtomicDetails, int, DynamicArray>(std::move(masks));
    initialReady.resize(static_cast<size_t>((numSubTasks + 63) / 64), 0);
    // Colour 0 has no predecessors and starts ready; other sub-tasks become ready only through
    // Complete.
    if (colorToSubTask.NumNodes() > 0)
        for (const int s : colorToSubTask.NodeTargets(0)) initialReady[s / 64] |= static_cast<int64_t>(Bit(s));
}

WorkState::WorkState(const NodalBasedStructure& structure) { Reset(structure); }

// Must not run while workers are using this state. Only pointers to the structure's graphs are
// kept, so the structure has to outlive the run and stay in place. It also clears an earlier
// abort, and the masks are reallocated only when more words are needed.
void WorkState::Reset(const NodalBasedStructure& structure) {
    _depMasks = &structure.depMasks;
    _subTaskDependents = &structure.subTaskDependents;
    _aborted.store(false, std::memory_order_relaxed);
    const int numSubTasks = isize(structure.subTaskColors);
    _numWords = numSubTasks <= 0 ? 0 : (numSubTasks + 63) / 64;
    if (_numWords == 0) return;
    if (_numWords > _capacityWords) {
        _doneMask.reset(new std::atomic<uint64_t>[_numWords]);
        _takenMask.reset(new std::atomic<uint64_t>[_numWords]);
        _readyMask.reset(new std::atomic<uint64_t>[_numWords]);
        _capacityWords = _numWords;
    }
    for (int i = 0; i < _numWords; ++i) {
        _doneMask[i].store(0, std::memory_order_relaxed);
        _takenMask[i].store(0, std::memory_order_relaxed);
        _readyMask[i].store(static_cast<uint64_t>(structure.initialReady[i]), std::memory_order_relaxed);
    }
    // bits past the last sub-task count as taken, so a fully claimed word is all ones
    if (numSubTasks % 64 != 0) _takenMask[_numWords - 1].store(~uint64_t(0) << (numSubTasks % 64));
}

WorkState::~WorkState() = default;

// The done bit is set before the dependents are tested, both sequentially consistent. When two
// workers finish the last two predecessors of d, at least one therefore sees both bits and d
// cannot be missed. Both may see them and publish d twice; the taken mask still lets only one
// claim succeed.
void WorkState::Complete(int subTask, Span<uint64_t> localCandidates) {
    _doneMask[subTask / 64].fetch_or(Bit(subTask));
    for (const int d : _subTaskDependents->NodeTargets(subTask)) {
        bool ready = true;
        for (const details::AtomicDetails& record : _depMasks->NodeTargets(d)) {
            if ((_doneMask[record.word].load() & record.mask) != record.mask) {
                ready = false;
                break;
            }
        }
        if (!ready) continue;
        // The shared mask is set even when the caller has local candidates, so that an idle worker
        // can take d first.
        _readyMask[d / 64].fetch_or(Bit(d));
        if (!localCandidates.empty()) localCandidates[d / 64] |= Bit(d);
    }
}

// Tries the sub-tasks this worker has just released before scanning the shared masks. A non-empty
// localCandidates needs one word per mask word, as Complete and this loop index both alike.
int WorkState::Acquire(Span<uint64_t> localCandidates) {
    if (_aborted.load(std::memory_order_relaxed)) return -1;
    for (size_t i = 0; i < localCandidates.size(); ++i) {
        uint64_t m = localCandidates[i];
        while (m != 0) {
            // Isolates the lowest set bit: 12 (binary 1100) gives 4.
            const uint64_t b = m & (~m + 1);
            m &= ~b;
            // the fetch-or decides the claim: a candidate someone else took first is dropped
            if ((_takenMask[i].fetch_or(b) & b) != 0) continue;
            localCandidates[i] = m;
            return static_cast<int>(64 * i) + std::countr_zero(b);
        }
        localCandidates[i] = 0;
    }
    return AcquireAny();
}

// Waits while unclaimed sub-tasks are not ready yet. A result of -1 means that all are claimed or
// the run was aborted, not that the claimed ones have finished. A claimed sub-task that is never
// completed keeps its dependents from becoming ready, and workers spin here until Abort.
int WorkState::AcquireAny() {
    // a short pause between passes keeps the shared words from being hammered; many workers may share few cores, so
    // after about 1000 empty passes the spinner yields its core
    constexpr int kPausesPerPass = 16;
    constexpr int kPassesBeforeYield = 1000;
    int emptyPasses = 0;
    while (true) {
        if (_aborted.load(std::memory_order_relaxed)) return -1;
        int finishedWords = 0;
        for (int i = 0; i < _numWords; ++i) {
            uint64_t r = _readyMask[i].load(std::memory_order_relaxed);
            while (r != 0) {
                const uint64_t b = r & (~r + 1);
                const uint64_t before = _readyMask[i].fetch_and(~b);
                // Another worker cleared this bit first; the scan goes on with the fresher word
                // that fetch_and returned.
                if ((before & b) == 0) {
                    r = before & ~b;
                    continue;
                }
                // a ready bit left behind by a claim through a local candidate mask
                if ((_takenMask[i].fetch_or(b) & b) != 0) {
                    r = before & ~b;
                    continue;
                }
                return 64 * i + std::countr_zero(b);
            }
            if (_takenMask[i].load(std::memory_order_relaxed) == ~uint64_t(0)) ++finishedWords;
        }
        if (finishedWords == _numWords) return -1;
        for (int k = 0; k < kPausesPerPass; ++k) _mm_pause();
        if (++emptyPasses == kPassesBeforeYield) {
            sched_yield();
            emptyPasses = 0;
        }
    }
}

// Workers notice the flag at their next Acquire or scan pass; sub-tasks already handed out are not
// interrupted.
void WorkState::Abort() { _aborted.store(true); }

}  // namespace tavik
