#include <tavik_core/utils/graph_coloring.h>

#include <algorithm>
#include <cstdint>

namespace tavik {

PriorityQueue::~PriorityQueue() {
    // freed in the reverse order of the members' roles: keys first, bucket starts last
    key = DynamicArray<int>();
    position = DynamicArray<int>();
    items = DynamicArray<int>();
    bucketSize = DynamicArray<int>();
    bucketStart = DynamicArray<int>();
}

int PriorityQueue::Pop() {
    const int b = minKey;
    const int v = items[bucketStart[b]];
    ++bucketStart[b];
    --bucketSize[b];
    const int numBuckets = static_cast<int>(bucketSize.size());
    while (minKey < numBuckets && bucketSize[minKey] == 0) ++minKey;
    return v;
}

void PriorityQueue::DecreaseKey(int node) {
    const int e = key[node];
    // only a graph listing a link from one end alone drives a key below zero
    TAVIK_ASSERT(e >= 1, "key of node %d would drop below zero", node);
    if (e < 1) return;
    // the front node of the bucket takes the node's slot, and the front slot leaves the bucket
    const int p = position[node];
    const int d = items[bucketStart[e]];
    items[p] = d;
    position[d] = p;
    ++bucketStart[e];
    --bucketSize[e];
    key[node] = e - 1;
    minKey = std::min(minKey, e - 1);
    // the slot after bucket e - 1 is free: bucket e started at least one slot later
    const int s = bucketStart[e - 1] + bucketSize[e - 1];
    items[s] = node;
    position[node] = s;
    ++bucketSize[e - 1];
}

DynamicArray<int> SmallestLastColoring(const Graph<int, int, DynamicArray>& graph) {
    const int n = graph.NumNodes();
    const int* offsets = graph.GetOffsets().data();
    const int* targets = graph.GetTargets().data();
    PriorityQueue queue(n, [offsets](int i) { return offsets[i + 1] - offsets[i]; });
    DynamicArray<bool> queued(static_cast<size_t>(n));
    std::fill(queued.begin(), queued.end(), true);
    DynamicArray<int> order(static_cast<size_t>(n));
    std::fill(order.begin(), order.end(), 0);
    for (int i = n - 1; i >= 0; --i) {
        const int v = queue.Pop();
        order[i] = v;
        queued[v] = false;
        for (int q = offsets[v]; q < offsets[v + 1]; ++q) {
            const int t = targets[q];
            TAVIK_ASSERT(t >= 0 && t < n, "target %d of node %d is not a node", t, v);
            if (t < 0 || t >= n || !queued[t]) continue;
            queue.DecreaseKey(t);
        }
    }
    return OrderedColoring(graph, Span<int const>(order.data(), order.size()));
}

DynamicArray<int> OrderedColoring(const Graph<int, int, DynamicArray>& graph, Span<int const> order) {
    const int m = static_cast<int>(order.size());
    const int* offsets = graph.GetOffsets().data();
    const int* targets = graph.GetTargets().data();
    int largestDegree = 0;
    for (int v = 0; v < m; ++v) largestDegree = std::max(largestDegree, offsets[v + 1] - offsets[v]);
    const int L = 1 + largestDegree;

    DynamicArray<int> colours(static_cast<size_t>(m));
    std::fill(colours.begin(), colours.end(), -1);
    DynamicArray<uint8_t> available(static_cast<size_t>(L));
    for (int v : order) {
        std::fill(available.begin(), available.end(), uint8_t(1));
        for (int q = offsets[v]; q < offsets[v + 1]; ++q) {
            const int t = targets[q];
            if (t >= 0 && t < m && colours[t] != -1) available[colours[t]] = 0;
        }
        int c = 0;
        while (c < L && !available[c]) ++c;
        colours[v] = c;
    }
    return colours;
}

}  // namespace tavik
