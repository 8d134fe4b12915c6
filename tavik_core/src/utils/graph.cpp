/*
 * Colours, splits, reverses and regroups graphs stored as two arrays: the targets of node v lie in
 * targets[offsets[v]] up to, but not including, targets[offsets[v + 1]]. The results use the same
 * layout, with a colour, group or aggregate in the place of a node and its members as the targets.
 * GreedyDecompose cuts a graph into compact groups of nodes, and AggregateElements turns such
 * groups into disjoint sets of the elements their nodes touch.
 */
#include <tavik_core/utils/graph.h>

#include <algorithm>
#include <cstdint>

namespace tavik {

// Returns one node per colour, listing that colour's members in ascending order. Both ends must
// list a link: a node sees only its own targets, so with a one-sided link the end coloured later
// could repeat the other's colour.
Graph<int, int, DynamicArray> GreedyColoring(const Graph<int const, int const, details::SpanCI>& graph) {
    const int n = graph.NumNodes();
    const int* offsets = graph.GetOffsets().data();
    const int* targets = graph.GetTargets().data();
    int maxDegree = 0;
    for (int v = 0; v < n; ++v) maxDegree = std::max(maxDegree, offsets[v + 1] - offsets[v]);

    // bucket the nodes by degree (a counting sort keeps each bucket ascending), then visit the
    // buckets from the largest degree down
    DynamicArray<int> bucketStart(static_cast<size_t>(maxDegree) + 2);
    // Counts go one slot up so that the running sum leaves each bucket's start in its own slot.
    // Degrees 1, 2, 1 give starts 0, 0, 2, 3 and byDegree 0, 2, 1.
    for (int v = 0; v < n; ++v) ++bucketStart[offsets[v + 1] - offsets[v] + 1];
    for (int d = 0; d <= maxDegree; ++d) bucketStart[d + 1] += bucketStart[d];
    DynamicArray<int> byDegree(static_cast<size_t>(n));
    for (int v = 0; v < n; ++v) byDegree[bucketStart[offsets[v + 1] - offsets[v]]++] = v;
    // bucketStart[d] is now the end of bucket d, so bucket d is [end of d - 1, end of d)

    DynamicArray<int> colour(static_cast<size_t>(n));
    std::fill(colour.begin(), colour.end(), -1);
    // a node of degree d has at most d coloured targets, so one of colours 0..maxDegree is free
    DynamicArray<uint8_t> blocked(static_cast<size_t>(maxDegree) + 1);
    int numColours = 0;
    for (int d = maxDegree; d >= 0; --d) {
        const int first = d == 0 ? 0 : bucketStart[d - 1];
        for (int p = first; p < bucketStart[d]; ++p) {
            const int v = byDegree[p];
            for (int q = offsets[v]; q < offsets[v + 1]; ++q)
                if (colour[targets[q]] != -1) blocked[colour[targets[q]]] = 1;
            int c = 0;
            while (blocked[c]) ++c;
            colour[v] = c;
            numColours = std::max(numColours, c + 1);
            // Clearing just the marks this node can have set keeps the cost at its degree, and
            // leaves blocked all zero for the next node.
            for (int q = offsets[v]; q < offsets[v + 1]; ++q)
                if (colour[targets[q]] != -1) blocked[colour[targets[q]]] = 0;
        }
    }

    DynamicArray<int> classOffsets(static_cast<size_t>(numColours) + 1);
    for (int v = 0; v < n; ++v) ++classOffsets[colour[v] + 1];
    for (int c = 0; c < numColours; ++c) classOffsets[c + 1] += classOffsets[c];
    DynamicArray<int> members(static_cast<size_t>(n));
    // The fill advances a copy of the starts, because classOffsets itself is returned.
    DynamicArray<int> cursor(classOffsets.begin(), classOffsets.end() - 1);
    for (int v = 0; v < n; ++v) members[cursor[colour[v]]++] = v;
    return {std::move(classOffsets), std::move(members)};
}

Graph<int, int, DynamicArray> GreedyDecompose(const Graph<int, int, DynamicArray>& graph, int maxGroupSize) {
    const int n = graph.NumNodes();
    const int* offsets = graph.GetOffsets().data();
    const int* targets = graph.GetTargets().data();
    DynamicArray<uint8_t> taken(static_cast<size_t>(n));
    GraphBuilder<int, int> groups((maxGroupSize + n - 1) / maxGroupSize, n);
    DynamicArray<int> group;
    group.reserve(static_cast<size_t>(std::max(n, 1)));

    int cursor = 0;
    int assigned = 0;
    while (assigned < n) {
        while (taken[cursor]) ++cursor;
        // Nodes before the cursor are all taken, so it never moves back; assigned < n guarantees
        // that the search above finds a free node.
        int c = cursor++;
        // a chain of groups, each seeded next to the previous one, keeps the groups compact
        while (c != -1) {
            group.clear();
            group.emplace_back(c);
            taken[c] = 1;
            // the size is tested before each expansion only: a group may overshoot by a degree
            int i = 0;
            // The group doubles as a breadth-first queue, with i at the first member not yet
            // expanded. With maxGroupSize 4, a seed with 6 free neighbours makes a group of 7.
            for (; isize(group) < maxGroupSize && i < isize(group); ++i) {
                const int member = group[i];
                for (int q = offsets[member]; q < offsets[member + 1]; ++q) {
                    if (taken[targets[q]]) continue;
                    taken[targets[q]] = 1;
                    group.emplace_back(targets[q]);
                }
            }
            c = -1;
            // Members before i were expanded, so their targets are all taken; only the rest can
            // still have a free neighbour to seed the next group. If none has, c stays -1 and the
            // cursor looks for a new start.
            for (int m = i; m < isize(group) && c == -1; ++m) {
                const int member = group[m];
                for (int q = offsets[member]; q < offsets[member + 1]; ++q) {
                    if (!taken[targets[q]]) {
                        c = targets[q];
                        break;
                    }
                }
            }
            groups.append(group.begin(), group.end());
            assigned += isize(group);
        }
    }
    return Graph<int, int, DynamicArray>(std::move(groups));
}

Graph<int, int, DynamicArray> Reverse(const Graph<int, int, DynamicArray>& graph, int numNodes) {
    const auto& offsets = graph.GetOffsets();
    const auto& targets = graph.GetTargets();
    int n = numNodes;
    // With -1 the node count follows from the largest target; any other numNodes must be greater
    // than every target.
    if (n == -1) {
        n = 0;
        for (const int t : targets) n = std::max(n, t + 1);
    }
    DynamicArray<int> outOffsets;
    outOffsets.resize(size_t(n) + 1, 0);
    DynamicArray<int> outTargets;
    outTargets.resize(targets.size());
    const int nodes = graph.NumNodes();
    for (int i = 0; i < nodes; ++i)
        for (int at = offsets[size_t(i)]; at < offsets[size_t(i) + 1]; ++at)
            ++outOffsets[size_t(targets[size_t(at)]) + 1];
    int running = 0;
    // Turns counts into starts, each still one slot up, so that the fill below moves every start
    // to its end, which is the next node's start. Counts 2 and 1 go from 0, 2, 1 to 0, 0, 2 and
    // finish as 0, 2, 3.
    for (int& o : outOffsets) {
        const int count = o;
        o = running;
        running += count;
    }
    for (int i = 0; i < nodes; ++i)
        for (int at = offsets[size_t(i)]; at < offsets[size_t(i) + 1]; ++at)
            outTargets[size_t(outOffsets[size_t(targets[size_t(at)]) + 1]++)] = i;
    return Graph<int, int, DynamicArray>(std::move(outOffsets), std::move(outTargets));
}

Graph<int, int, DynamicArray> AggregateElements(const Graph<int, int, DynamicArray>& groups,
                                                const Graph<int, int, DynamicArray>& nodeToElements, int numElements) {
    const int numGroups = groups.NumNodes();
    auto size = [&groups](int g) { return groups.GetOffsets()[g + 1] - groups.GetOffsets()[g]; };
    DynamicArray<int> order(static_cast<size_t>(numGroups));
    for (int g = 0; g < numGroups; ++g) order[g] = g;

    // large groups first, smallest of them first: they claim compact aggregates before the
    // small leftovers of the decomposition take what remains
    int lo = 0;
    // Swaps from both ends until the groups of more than 4 nodes fill the first lo places. Sizes
    // 3, 9, 2, 6 end, after the sort, in the order 3, 1, 2, 0; the small groups stay unsorted.
    int hi = numGroups - 1;
    while (true) {
        while (lo <= hi && size(order[lo]) > 4) ++lo;
        while (hi >= lo && size(order[hi]) <= 4) --hi;
        if (lo >= hi) break;
        std::swap(order[lo++], order[hi--]);
    }
    // ties go to the lower group index, so every standard library gives the same aggregates
    if (lo > 0)
        std::sort(order.begin(), order.begin() + lo,
                  [&](int a, int b) { return size(a) != size(b) ? size(a) < size(b) : a < b; });

    DynamicArray<uint8_t> taken(static_cast<size_t>(numElements));
    GraphBuilder<int, int> aggregates(numGroups, numElements);
    DynamicArray<int> aggregate;
    for (int g : order) {
        for (int node : groups.NodeTargets(g)) {
            for (int element : nodeToElements.NodeTargets(node)) {
                // An element touched by several groups goes to the first of them in this order.
                if (taken[element]) continue;
                taken[element] = 1;
                aggregate.emplace_back(element);
            }
        }
        // A group whose elements are all claimed yields no aggregate, so an aggregate's index does
        // not tell its group.
        if (aggregate.empty()) continue;
        aggregates.append(aggregate.begin(), aggregate.end());
        aggregate.clear();
    }
    return Graph<int, int, DynamicArray>(std::move(aggregates));
}

}  // namespace tavik
