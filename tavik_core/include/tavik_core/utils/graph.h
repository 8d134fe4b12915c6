#pragma once
// Compressed adjacency graphs: node i's targets are targets[offsets[i] .. offsets[i + 1]). One
// structure carries element connectivity, matrix sparsity patterns (node = row, targets = column
// indices), colour classes, groups and element aggregates. GraphBuilder grows a graph node by
// node; Traverse composes two graphs; the greedy algorithms at the end group nodes for parallel
// work.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik {

namespace details {

// Borrowed view of `size` elements at `data` with a 32-bit count; the storage of read-only
// graph and matrix views. Positions are not checked.
template <typename T>
class SpanCI {
public:
    using value_type = std::remove_cv_t<T>;

    SpanCI() = default;
    SpanCI(T* data, int size) noexcept : _data(data), _size(size) {}
    // All elements of an array, span or vector whose elements a T* may point to.
    template <typename C>
    requires requires(C& c) {
        { std::data(c) } -> std::convertible_to<T*>;
        std::size(c);
    }
    SpanCI(C& container) noexcept : _data(std::data(container)), _size(static_cast<int>(std::size(container))) {}

    T* data() const noexcept { return _data; }
    int size() const noexcept { return _size; }
    bool empty() const noexcept { return _size == 0; }
    T* begin() const noexcept { return _data; }
    T* end() const noexcept { return _data + _size; }
    T& operator[](size_t i) const noexcept { return _data[i]; }
    T& back() const noexcept { return _data[_size - 1]; }

private:
    T* _data = nullptr;
    int _size = 0;
};

template <template <typename> class Storage>
inline constexpr bool kIsOwningStorage = std::is_same_v<Storage<int>, DynamicArray<int>>;

}  // namespace details

template <typename TargetType, typename OffsetType>
class GraphBuilder;

// A list of nodes with ordered target lists in two flat arrays: `offsets` (nodes + 1 entries,
// the first 0, or none at all) and `targets`. Storage is DynamicArray (owning, each array with
// its own allocator), Span or details::SpanCI (borrowed; the viewed arrays must outlive the view).
template <typename TargetType, typename OffsetType, template <typename> class Storage>
class Graph {
public:
    using Offsets = Storage<OffsetType>;
    using Targets = Storage<TargetType>;
    static constexpr bool kOwning = details::kIsOwningStorage<Storage>;

    // No offsets, no targets.
    Graph() = default;
    // Takes over (owning) or views the two arrays; the last offset must equal the target count.
    Graph(Offsets offsets, Targets targets) : _offsets(std::move(offsets)), _targets(std::move(targets)) {}
    // Takes the builder's arrays with their allocators; the builder is left empty.
    template <typename O>
    requires kOwning && std::is_same_v<O, OffsetType>
    explicit Graph(GraphBuilder<TargetType, O>&& builder)
        : _offsets(std::move(builder._offsets)), _targets(std::move(builder._targets)) {}
    // A view of another graph's two arrays (owning or view).
    template <typename T2, typename O2, template <typename> class S2>
    requires(!kOwning) && std::is_convertible_v<T2*, TargetType*>&& std::is_convertible_v<O2*, OffsetType*> Graph(
                              const Graph<T2, O2, S2>& other)
        : _offsets(MakeView<OffsetType>(other.GetOffsets())),
    _targets(MakeView<TargetType>(other.GetTargets())) {}

    Graph(const Graph&) = default;
    Graph(Graph&&) noexcept = default;
    Graph& operator=(const Graph&) = default;
    Graph& operator=(Graph&&) = default;
    // Frees the targets, then the offsets.
    ~Graph() = default;

    // Frees both arrays and constructs the graph anew from `args`; with another graph by rvalue
    // its arrays move in and it is left without elements or blocks.
    template <typename... Args>
    Graph& Reset(Args&&... args) {
        this->~Graph();
        try {
            ::new (static_cast<void*>(this)) Graph(std::forward<Args>(args)...);
        } catch (...) {
            ::new (static_cast<void*>(this)) Graph();
            throw;
        }
        return *this;
    }

    // Nodes: offsets minus one, 0 without offsets.
    int NumNodes() const { return _offsets.size() == 0 ? 0 : static_cast<int>(_offsets.size()) - 1; }
    // Targets of all nodes.
    int NumTargets() const { return static_cast<int>(_targets.size()); }

    Offsets& GetOffsets() { return _offsets; }
    const Offsets& GetOffsets() const { return _offsets; }
    Targets& GetTargets() { return _targets; }
    const Targets& GetTargets() const { return _targets; }
    // Node i's targets, 0 <= i < NumNodes().
    Span<const TargetType> NodeTargets(int i) const {
        return {_targets.data() + _offsets[i], static_cast<size_t>(_offsets[i + 1] - _offsets[i])};
    }
    Span<TargetType> NodeTargets(int i) {
        return {_targets.data() + _offsets[i], static_cast<size_t>(_offsets[i + 1] - _offsets[i])};
    }

    // Sorts every node's targets by `less` in parallel chunks of about 5000 targets and returns
    // the graph (same offsets and allocators).
    template <typename Less>
    requires kOwning Graph SortTargets(Less less) && {
        const int n = NumNodes();
        const int t = NumTargets();
        if (t != 0) {
            // a chunk covers about 5000 targets, so long rows still spread over the workers
            const int64_t byVolume = int64_t(n) * 5000 / t;
            const int minChunk = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(n, byVolume)));
            const OffsetType* offsets = _offsets.data();
            TargetType* targets = _targets.data();
            ParallelForN("SortTargets", n, minChunk, [&](int i) {
                if (offsets[i + 1] != offsets[i]) std::sort(targets + offsets[i], targets + offsets[i + 1], less);
            });
        }
        return std::move(*this);
    }

private:
    template <typename E, typename A>
    static Storage<E> MakeView(const A& array) {
        return Storage<E>(array.data(), static_cast<decltype(std::declval<Storage<E>>().size())>(array.size()));
    }

    Offsets _offsets;
    Targets _targets;
};

// Grows a graph node by node; the offsets always end with the target count.
template <typename TargetType, typename OffsetType = int>
class GraphBuilder {
public:
    // Reserves room for `numNodes` nodes and (when not 0) `numTargets` targets; pushes offset 0.
    GraphBuilder(int numNodes, int numTargets);

    // Appends [first, last) as one new node; returns the node count.
    template <std::forward_iterator It>
    int append(It first, It last) {
        _targets.append(first, last);
        _offsets.emplace_back(static_cast<OffsetType>(_targets.size()));
        return NumNodes();
    }
    // Opens a new node without targets.
    void AddNode() { _offsets.emplace_back(static_cast<OffsetType>(_targets.size())); }
    // Appends one target to the last node.
    void AddTarget(const TargetType& target) {
        _targets.emplace_back(target);
        ++_offsets.back();
    }
    int NumNodes() const { return static_cast<int>(_offsets.size()) - 1; }
    int NumTargets() const { return static_cast<int>(_targets.size()); }

private:
    template <typename T, typename O, template <typename> class S>
    friend class Graph;

    DynamicArray<TargetType> _targets;
    DynamicArray<OffsetType> _offsets;
};

// The graph whose node i holds the elements of the i-th inner range of `ranges`, in order.
template <typename TargetType = int, typename OffsetType = int, typename Ranges>
Graph<TargetType, OffsetType, DynamicArray> GraphFromRangeOfRanges(Ranges&& ranges);

// Node i lists, once each in order of first reach, the targets of b's nodes j for the targets j
// of a's node i. a's targets must be node indices of b and b's targets not negative; others are
// failed checks and are skipped. Arrays from the default allocator.
template <typename GraphA, typename GraphB>
Graph<int, int, DynamicArray> Traverse(GraphA&& a, GraphB&& b);

// Node t lists, ascending, every node of `graph` that targets t (once per occurrence); `numNodes`
// -1 takes the largest target + 1 (no nodes without targets). Targets must lie below `numNodes`.
Graph<int, int, DynamicArray> Reverse(const Graph<int, int, DynamicArray>& graph, int numNodes);

// Colour classes of a pattern: node c of the result lists the nodes of colour c, ascending.
// Largest degree first, each node taking the smallest colour none of its coloured targets has.
Graph<int, int, DynamicArray> GreedyColoring(const Graph<int const, int const, details::SpanCI>& graph);

// Connected groups grown breadth-first from seeds, each seed chosen next to the previous group;
// a group stops growing once it reaches `maxGroupSize` (>= 1) before expanding a member.
Graph<int, int, DynamicArray> GreedyDecompose(const Graph<int, int, DynamicArray>& graph, int maxGroupSize);

// Element aggregates: groups of more than four nodes first (smallest first), each group claiming
// the untaken elements of its nodes; `nodeToElements` targets lie in [0, numElements).
Graph<int, int, DynamicArray> AggregateElements(const Graph<int, int, DynamicArray>& groups,
                                                const Graph<int, int, DynamicArray>& nodeToElements, int numElements);

// ---------------------------------------------------------------------------------------------

template <typename TargetType, typename OffsetType>
GraphBuilder<TargetType, OffsetType>::GraphBuilder(int numNodes, int numTargets) {
    if (numTargets != 0) _targets.reserve(static_cast<size_t>(numTargets));
    _offsets.reserve(static_cast<size_t>(numNodes) + 1);
    _offsets.emplace_back(OffsetType(0));
}

template <typename TargetType, typename OffsetType, typename Ranges>
Graph<TargetType, OffsetType, DynamicArray> GraphFromRangeOfRanges(Ranges&& ranges) {
    const int count = static_cast<int>(std::size(ranges));
    DynamicArray<OffsetType> offsets;
    DynamicArray<TargetType> targets;
    offsets.reserve(static_cast<size_t>(count) + 1);
    targets.reserve(4 * static_cast<size_t>(count));
    offsets.emplace_back(OffsetType(0));
    for (const auto& inner : ranges) {
        for (const auto& target : inner) targets.emplace_back(target);
        offsets.emplace_back(static_cast<OffsetType>(targets.size()));
    }
    return {std::move(offsets), std::move(targets)};
}

template <typename GraphA, typename GraphB>
Graph<int, int, DynamicArray> Traverse(GraphA&& a, GraphB&& b) {
    const auto& aOffsets = a.GetOffsets();
    const auto& aTargets = a.GetTargets();
    const auto& bOffsets = b.GetOffsets();
    const auto& bTargets = b.GetTargets();
    const int nA = a.NumNodes();
    const int tA = a.NumTargets();
    const int nB = b.NumNodes();
    const int tB = b.NumTargets();

    // stamp[k]: the last result node that listed k, so no per-node clearing is needed
    int maxTarget = -1;
    for (int k = 0; k < tB; ++k) {
        TAVIK_ASSERT(bTargets[k] >= 0, "target %d of the second graph is negative", int(bTargets[k]));
        maxTarget = std::max<int>(maxTarget, bTargets[k]);
    }
    DynamicArray<int> stamp(static_cast<size_t>(maxTarget + 1));
    std::fill(stamp.begin(), stamp.end(), -1);

    // half the visited pairs at b's mean degree, never more than the result can hold
    const double estimate = (double(tB) / double(std::max(nB, 1))) * 0.5 * double(tA);
    const uint64_t bound = uint64_t(int64_t(nA) * int64_t(tB));
    const uint64_t capacity = std::min(static_cast<uint64_t>(estimate), bound);

    DynamicArray<int> offsets;
    DynamicArray<int> targets;
    if (capacity != 0) targets.reserve(capacity);
    offsets.reserve(std::max<size_t>(aOffsets.size(), 1));
    offsets.emplace_back(0);
    for (int i = 0; i < nA; ++i) {
        for (auto p = aOffsets[i]; p < aOffsets[i + 1]; ++p) {
            const int j = aTargets[p];
            // a target of a that is no node of b reaches nothing
            TAVIK_ASSERT(j >= 0 && j < nB, "target %d of node %d is not a node of the second graph", j, i);
            if (j < 0 || j >= nB) continue;
            for (auto q = bOffsets[j]; q < bOffsets[j + 1]; ++q) {
                const int k = bTargets[q];
                if (k < 0 || stamp[k] == i) continue;
                stamp[k] = i;
                targets.emplace_back(k);
            }
        }
        offsets.emplace_back(static_cast<int>(targets.size()));
    }
    return {std::move(offsets), std::move(targets)};
}

}  // namespace tavik
