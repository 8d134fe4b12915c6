#pragma once
// The schedule of a parallel element assembly. NodalBasedStructure is built once per set of elements: the element-node
// graph, the Hessian's block pattern with each element's block slots, and the elements cut into coloured sub-tasks
// ordered so that two sub-tasks sharing a node never run at once. WorkState hands those sub-tasks to the tasks of one
// assembly without locks; AssemblyScratch keeps what one assembly needs besides, so that the next reuses it.
#include <tavik/dynamic_array.h>
#include <tavik/nd_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/graph.h>
#include <tavik_core/utils/task_semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavik {

namespace details {

// The direct predecessors of a sub-task inside one 64-bit word: bit b stands for 64 word + b.
struct AtomicDetails {
    uint64_t mask = 0;
    int32_t word = 0;
};

}  // namespace details

class NodalBasedStructure;

// The lock-free progress of one assembly over a structure, which must outlive it: every sub-task is claimed exactly
// once, and only after its direct predecessors are complete.
class WorkState {
public:
    // No sub-tasks until Reset.
    WorkState() = default;
    explicit WorkState(const NodalBasedStructure& structure);
    ~WorkState();
    WorkState(const WorkState&) = delete;
    WorkState& operator=(const WorkState&) = delete;

    // A sub-task the caller now owns, first from its own candidates (empty, or NumWords() words owned by the caller),
    // or -1 once every sub-task is claimed or the work was aborted.
    int Acquire(Span<uint64_t> localCandidates);
    // Marks the caller's sub-task complete and makes ready the dependents whose predecessors are now all complete, also
    // in `localCandidates` when it is not empty.
    void Complete(int subTask, Span<uint64_t> localCandidates);
    // The shared search: spins while sub-tasks remain that are not ready yet; -1 as Acquire.
    int AcquireAny();
    // From now on every Acquire returns -1: a task that failed calls this so that the others stop instead of waiting
    // for a sub-task that will never complete.
    void Abort();

    // Starts over for an assembly over `structure`: nothing claimed, colour 0 ready. Takes new blocks only when the
    // structure has more sub-task words than the state held before.
    void Reset(const NodalBasedStructure& structure);

    int NumWords() const { return _numWords; }

private:
    int _numWords = 0;
    int _capacityWords = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> _doneMask;
    std::unique_ptr<std::atomic<uint64_t>[]> _takenMask;
    std::unique_ptr<std::atomic<uint64_t>[]> _readyMask;
    const Graph<details::AtomicDetails, int, DynamicArray>* _depMasks = nullptr;
    const Graph<int, int, DynamicArray>* _subTaskDependents = nullptr;
    std::atomic<bool> _aborted{false};
};

// What an assembly over a structure needs besides the structure, kept from one assembly to the next so that a warm
// assembly allocates nothing: the work state, the sub-task objectives, the join of the tasks and each task's lists. One
// assembly holds it at a time (TryClaim); another running meanwhile over the same structure brings its own.
class AssemblyScratch {
public:
    struct TaskLists {
        DynamicArray<uint64_t> candidates;  // the work state's words
        DynamicArray<int> active;           // a sub-task's elements that the mask keeps
    };

    AssemblyScratch() = default;
    AssemblyScratch(const AssemblyScratch&) = delete;
    AssemblyScratch& operator=(const AssemblyScratch&) = delete;

    // Whether the caller now holds the scratch; false while another assembly holds it.
    bool TryClaim() { return !_claimed.exchange(true, std::memory_order_acquire); }
    void Release() { _claimed.store(false, std::memory_order_release); }

    WorkState workState;
    DynamicArray<double> partials;  // one per sub-task
    // at zero between assemblies; each task holds a copy, so the join outlives the scratch
    TaskSemaphore semaphore;
    DynamicArray<TaskLists> tasks;  // one per task, the caller's first

private:
    std::atomic<bool> _claimed{false};
};

// E elements, N nodes (largest node + 1), S sub-tasks, C colours. Read-only once built; a work state keeps pointers
// into it, so it must not move while an assembly over it runs.
class NodalBasedStructure {
public:
    // No elements.
    NodalBasedStructure() = default;
    // `elemToNode` row e: element e's nodes in slot order (repeats allowed). An empty `nodeAdjacency` (no rows) derives
    // the block pattern from the elements; otherwise it is the pattern (ascending rows holding every node pair of every
    // element). A pair it lacks is a failed check "Index not found." and gets the slot -1, which the assembly skips.
    NodalBasedStructure(Graph<int, int, DynamicArray> elemToNode, const Graph<int, int, DynamicArray>& nodeAdjacency);
    // One element per array, its N nodes in order; the pattern derived from the elements.
    template <size_t N>
    explicit NodalBasedStructure(Span<const NdArray<int, N>> elements)
        : NodalBasedStructure(GraphFromRangeOfRanges(elements), Graph<int, int, DynamicArray>()) {}

    NodalBasedStructure(NodalBasedStructure&&) noexcept = default;
    NodalBasedStructure& operator=(NodalBasedStructure&&) noexcept = default;
    NodalBasedStructure(const NodalBasedStructure&) = delete;
    NodalBasedStructure& operator=(const NodalBasedStructure&) = delete;

    Graph<int, int, DynamicArray> elemToNode;  // E rows: element -> nodes in slot order
    Graph<int, int, DynamicArray> nodeToElem;  // N rows: node -> elements, ascending, once per occurrence
    Graph<int, int, DynamicArray> nodeToNode;  // N rows: the Hessian's block pattern, ascending
    // E slices of elemBlockSlotStride: entry j m + k is the position of node k in node j's row of nodeToNode (m the
    // element's node count), -1 past m m
    DynamicArray<int32_t> elemBlockSlots;
    int32_t elemBlockSlotStride = 0;                            // M M, M the largest node count of an element
    Graph<int, int, DynamicArray> subTaskToElem;                // S rows: elements in assignment order
    Graph<int, int, DynamicArray> subTaskToSubTask;             // S rows: sub-tasks sharing a node, itself included
    DynamicArray<int32_t> subTaskColors;                        // S colours in 0 .. C - 1
    Graph<int, int, DynamicArray> colorToSubTask;               // C rows: sub-tasks of each colour, ascending
    Graph<int, int, DynamicArray> subTaskDeps;                  // S rows: direct predecessors
    Graph<int, int, DynamicArray> subTaskDependents;            // S rows: direct successors, ascending
    // S sub-tasks in the order one thread assembles them: each after its predecessors, the smallest ready one first,
    // so that a lone thread sweeps the elements about in their order and every node still takes its terms as in a
    // parallel run
    DynamicArray<int32_t> serialOrder;
    Graph<details::AtomicDetails, int, DynamicArray> depMasks;  // S rows: predecessors as word masks
    DynamicArray<int64_t> initialReady;                         // ceil(S / 64) words: colour 0
    // the element assembler's state between assemblies over this structure (none once moved from)
    std::unique_ptr<AssemblyScratch> assemblyScratch = std::make_unique<AssemblyScratch>();

private:
    // Colours, adjacency and transitively reduced predecessors of the sub-tasks.
    void CreateSubTasks();
    // serialOrder from the predecessors.
    void CreateSerialOrder();
    // depMasks and initialReady from the predecessors.
    void CreateDepMasks();
};

}  // namespace tavik
