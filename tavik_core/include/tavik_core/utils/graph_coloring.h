#pragma once
// Smallest-last colouring of a symmetric adjacency graph and grouping of items by an assigned
// value. The element assembler colours its conflict graph with SmallestLastColoring and groups
// the nodes of each colour with GraphFromAssignments.
#include <tavik/dynamic_array.h>
#include <tavik/span.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/graph.h>

#include <climits>

namespace tavik {

// Colours, one per node (0 first), with no two linked nodes alike: the nodes are removed in
// smallest-remaining-degree order and coloured greedily in reverse. The graph must be symmetric.
DynamicArray<int> SmallestLastColoring(const Graph<int, int, DynamicArray>& graph);

// Colours of the nodes taken in `order` (each node once): each takes the lowest colour that no
// already coloured target has.
DynamicArray<int> OrderedColoring(const Graph<int, int, DynamicArray>& graph, Span<int const> order);

// Leaves a value as it is.
struct IdentityProjection {
    int operator()(int value) const { return value; }
};

// Node v lists, ascending, the indices i with projection(values[i]) == v; one node per value up to
// the largest (values without indices get empty lists). Negative values are a failed check and
// their indices are left out.
template <typename Projection = IdentityProjection>
Graph<int, int, DynamicArray> GraphFromAssignments(const DynamicArray<int>& values, Projection projection = {});

// Bucket queue over nodes 0 .. n - 1 keyed by int (>= 0): Pop takes the front of the lowest
// non-empty bucket, DecreaseKey moves a node to the end of the bucket one below.
class PriorityQueue {
public:
    template <typename KeyOf>
    PriorityQueue(int n, KeyOf keyOf);
    ~PriorityQueue();
    PriorityQueue(const PriorityQueue&) = delete;
    PriorityQueue& operator=(const PriorityQueue&) = delete;

    // The node at the front of the lowest non-empty bucket; only while nodes remain.
    int Pop();
    // Lowers by one the key of a queued node; a node at key 0 is a failed check and stays.
    void DecreaseKey(int node);

    int Key(int node) const { return key[node]; }

    // bucket b occupies items[bucketStart[b] .. + bucketSize[b]); the ranges increase with b
    DynamicArray<int> bucketStart;  // maxKey + 2
    DynamicArray<int> bucketSize;   // maxKey + 1
    DynamicArray<int> items;        // n
    DynamicArray<int> position;     // n: index of each node in items
    DynamicArray<int> key;          // n
    int minKey = INT_MAX;
    int maxKey = INT_MIN;
};

// ---------------------------------------------------------------------------------------------

template <typename Projection>
Graph<int, int, DynamicArray> GraphFromAssignments(const DynamicArray<int>& values, Projection projection) {
    const int m = static_cast<int>(values.size());
    int largest = -1;
    int valid = 0;
    for (int i = 0; i < m; ++i) {
        const int x = projection(values[i]);
        TAVIK_ASSERT(x >= 0, "assignment %d of index %d is negative", x, i);
        if (x < 0) continue;
        largest = x > largest ? x : largest;
        ++valid;
    }
    DynamicArray<int> offsets(static_cast<size_t>(largest) + 2);
    for (int& o : offsets) o = 0;
    for (int i = 0; i < m; ++i) {
        const int x = projection(values[i]);
        if (x >= 0) ++offsets[x + 1];
    }
    // exclusive running sum: offsets[x + 1] becomes the start of bucket x
    int start = 0;
    for (int x = 0; x <= largest; ++x) {
        const int count = offsets[x + 1];
        offsets[x + 1] = start;
        start += count;
    }
    DynamicArray<int> targets(static_cast<size_t>(valid));
    for (int i = 0; i < m; ++i) {
        const int x = projection(values[i]);
        if (x >= 0) targets[offsets[x + 1]++] = i;
    }
    return {std::move(offsets), std::move(targets)};
}

template <typename KeyOf>
PriorityQueue::PriorityQueue(int n, KeyOf keyOf) {
    if (n <= 0) return;
    key.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int k = keyOf(i);
        key.emplace_back(k);
        minKey = k < minKey ? k : minKey;
        maxKey = k > maxKey ? k : maxKey;
    }
    // one counting sort puts each bucket in increasing node order
    Graph<int, int, DynamicArray> buckets = GraphFromAssignments(key, IdentityProjection{});
    bucketStart = std::move(buckets.GetOffsets());
    items = std::move(buckets.GetTargets());
    const int numBuckets = static_cast<int>(bucketStart.size()) - 1;
    bucketSize.resize(static_cast<size_t>(numBuckets));
    for (int b = 0; b < numBuckets; ++b) bucketSize[b] = bucketStart[b + 1] - bucketStart[b];
    position.resize(static_cast<size_t>(n));
    for (int j = 0; j < static_cast<int>(items.size()); ++j) position[items[j]] = j;
    if (minKey < 0) minKey = 0;
}

}  // namespace tavik
