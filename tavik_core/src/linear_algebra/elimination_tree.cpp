// Elimination tree (Liu, "The role of elimination trees in sparse factorization", SIMAX 1990),
// column counts by the skeleton method (Gilbert, Ng and Peyton, SIMAX 1994), fundamental
// supernodes, and the row lists of the fronts.
#include <tavik_core/linear_algebra/elimination_tree.h>

#include <algorithm>

namespace tavik {

namespace {

DynamicArray<int> Filled(int n, int value) {
    DynamicArray<int> a;
    a.resize(static_cast<size_t>(n), value);
    return a;
}

// Composes a renumbering of the columns with the ordering: column map[j] is the old column j.
void Compose(const DynamicArray<int>& map, Span<int> permutation, Span<int> inversePermutation) {
    // One pass can rewrite both arrays because permutation is only written and map is a bijection,
    // so each of its slots is overwritten once. If node v was column 2 and map[2] is 5, v becomes
    // column 5 and permutation[5] becomes v.
    for (size_t v = 0; v < inversePermutation.size(); ++v) {
        inversePermutation[v] = map[inversePermutation[v]];
        permutation[inversePermutation[v]] = static_cast<int>(v);
    }
}

// Node lists by bucket sort over the parents, a root under node `numNodes`; increasing within lists.
Graph<int, int, DynamicArray> ChildrenOf(const DynamicArray<int>& parent, int numNodes) {
    auto slotOf = [&](int v) { return parent[v] < 0 ? numNodes : parent[v]; };
    // There are numNodes + 1 lists, hence numNodes + 2 offsets. Counts go one slot above their
    // list so that the running sum turns them into starts. For parents {2, 2, -1} the offsets
    // become {0, 0, 0, 2, 3}: list 2 holds nodes 0 and 1, and list 3 holds the root 2.
    DynamicArray<int> offsets = Filled(numNodes + 2, 0);
    for (int v = 0; v < numNodes; ++v) ++offsets[slotOf(v) + 1];
    for (int p = 1; p < numNodes + 2; ++p) offsets[p] += offsets[p - 1];
    DynamicArray<int> cursor(offsets.begin(), offsets.end());
    DynamicArray<int> targets = Filled(numNodes, 0);
    for (int v = 0; v < numNodes; ++v) targets[cursor[slotOf(v)]++] = v;
    return {std::move(offsets), std::move(targets)};
}

// Path-halving find over the links of the processed columns.
int Find(DynamicArray<int>& link, int x) {
    while (link[x] != x) {
        // Each visited column is relinked to its grandparent, which shortens later climbs. A
        // column linked to itself ends the search.
        link[x] = link[link[x]];
        x = link[x];
    }
    return x;
}

// Column counts (diagonal included) of the factor of the ordered pattern, `parent` in postorder.
DynamicArray<int> ColumnCounts(const BlockPattern& pattern, const DynamicArray<int>& parent, Span<const int> permutation,
                               Span<const int> inversePermutation) {
    // The counts are first built as differences: for each row i, the columns whose counts include
    // i form a subtree topped by i, and its +1 and -1 marks sum to one on exactly those columns.
    // The last loop sums the marks up the tree. For two coupled columns the marks end as {2, -1},
    // and summing gives the counts {2, 1}.
    const int n = static_cast<int>(parent.size());
    const auto& offsets = pattern.GetOffsets();
    const auto& targets = pattern.GetTargets();
    DynamicArray<int> childCount = Filled(n, 0), first = Filled(n, 0), link = Filled(n, 0);
    DynamicArray<int> previousLeaf = Filled(n, -1), previousNeighbour = Filled(n, -1);
    for (int j = 0; j < n; ++j) {
        first[j] = j;
        link[j] = j;
    }
    for (int j = 0; j < n; ++j)
        if (parent[j] >= 0) {
            ++childCount[parent[j]];
            // Holds the smallest column in the subtree. Postorder makes first[j] final before it
            // is passed to the parent.
            first[parent[j]] = std::min(first[parent[j]], first[j]);
        }
    DynamicArray<int> count = Filled(n, 0);
    // A column without children is all there is of its own row's subtree, so it starts with 1. Any
    // other row has its leaves further down, and they are credited in the main loop.
    for (int j = 0; j < n; ++j) count[j] = childCount[j] == 0 ? 1 : 0;
    for (int j = 0; j < n; ++j) {
        // Row j's subtree ends at j, so its parent has to drop that row from the sum.
        if (parent[j] >= 0) --count[parent[j]];
        const int v = permutation[j];
        for (int p = offsets[v]; p < offsets[v + 1]; ++p) {
            const int i = inversePermutation[targets[p]];
            if (i <= j) continue;
            // j is a leaf of row i's subtree when no earlier neighbour of i lies in j's subtree
            if (first[j] > previousNeighbour[i]) {
                ++count[j];
                // The paths from two successive leaves of row i meet at the column Find returns.
                // From there upwards the row would count twice, so one is taken off.
                if (previousLeaf[i] != -1) --count[Find(link, previousLeaf[i])];
                previousLeaf[i] = j;
            }
            previousNeighbour[i] = j;
        }
        // Linking finished columns to their parents makes Find stop at the lowest ancestor not yet
        // processed, which is where the earlier leaf's path joins that of the current column.
        if (parent[j] >= 0) link[j] = parent[j];
    }
    for (int j = 0; j < n; ++j)
        if (parent[j] >= 0) count[parent[j]] += count[j];
    return count;
}

// Postorder in which the child of largest column count comes last in every family (the first of
// equal ones keeps the place). Returns the old-to-new map and renumbers `parent` and `count`.
DynamicArray<int> HeaviestChildPostOrder(DynamicArray<int>& parent, DynamicArray<int>& count) {
    const int n = static_cast<int>(parent.size());
    DynamicArray<int> size = Filled(n, 1), heavy = Filled(n, -1), best = Filled(n, 0);
    for (int v = 0; v < n; ++v) {
        const int p = parent[v];
        if (p < 0) continue;
        size[p] += size[v];
        // Each count is at least 1 and best starts at 0, so every parent gets a heavy child.
        if (count[v] > best[p]) {
            best[p] = count[v];
            heavy[p] = v;
        }
    }
    DynamicArray<int> position = Filled(n, 0), slot = Filled(n, 0);
    int total = n;
    // Going downwards places a parent before its children, which take their positions from it.
    for (int v = n - 1; v >= 0; --v) {
        const int p = parent[v];
        if (p < 0) {
            position[v] = total - 1;
            total -= size[v];
        } else if (heavy[p] == v) {
            // The heavy child sits directly before its parent. The supernode test compares
            // neighbouring columns, so this is the child that can be merged with the parent.
            position[v] = position[p] - 1;
        } else {
            position[v] = slot[p] - 1;
            slot[p] -= size[v];
        }
        // The slot is the exclusive end of the room for the other children, below the heavy
        // child's subtree. With v at position 9 and a heavy subtree of 4 columns at 5 to 8, the
        // slot is 5 and the next child lands on 4.
        slot[v] = position[v] - (heavy[v] >= 0 ? size[heavy[v]] : 0);
    }
    DynamicArray<int> newParent = Filled(n, -1), newCount = Filled(n, 0);
    for (int v = 0; v < n; ++v) {
        newParent[position[v]] = parent[v] < 0 ? -1 : position[parent[v]];
        newCount[position[v]] = count[v];
    }
    parent = std::move(newParent);
    count = std::move(newCount);
    return position;
}

}  // namespace

// Returns the old-to-new map and renumbers `parent` to match. Every parent must have a larger
// index than its children, so that one upward pass sums the subtree sizes. Each subtree then gets
// a contiguous block with its root last. Parents {2, 3, 3, -1} give the map {1, 0, 2, 3}: old
// columns 0 and 2 become neighbours, and the parents become {3, 2, 3, -1}.
DynamicArray<int> PostOrder(DynamicArray<int>& parent) {
    const int n = static_cast<int>(parent.size());
    DynamicArray<int> size = Filled(n, 1);
    int total = 0;
    for (int v = 0; v < n; ++v) {
        if (parent[v] >= 0) size[parent[v]] += size[v];
        else total += size[v];
    }
    DynamicArray<int> position = Filled(n, 0), slot = Filled(n, 0);
    for (int v = n - 1; v >= 0; --v) {
        if (parent[v] < 0) {
            position[v] = total - 1;
            total -= size[v];
        } else {
            position[v] = slot[parent[v]] - 1;
            slot[parent[v]] -= size[v];
        }
        slot[v] = position[v];
    }
    DynamicArray<int> renumbered = Filled(n, -1);
    for (int v = 0; v < n; ++v) renumbered[position[v]] = parent[v] < 0 ? -1 : position[parent[v]];
    parent = std::move(renumbered);
    return position;
}

// The two spans must be inverse to each other on entry and are updated in place: three
// renumberings are composed into them, so the caller gets the final ordering back. The pattern
// keeps its own numbering throughout and is read through the spans.
EliminationTree::EliminationTree(const BlockPattern& pattern, Span<int> permutation, Span<int> inversePermutation) {
    const int n = pattern.NumNodes();
    const auto& offsets = pattern.GetOffsets();
    const auto& targets = pattern.GetTargets();

    // 1. elimination tree of the ordered pattern, with path compression
    DynamicArray<int> parent = Filled(n, -1);
    {
        DynamicArray<int> ancestor = Filled(n, -1);
        for (int j = 0; j < n; ++j) {
            const int v = permutation[j];
            for (int p = offsets[v]; p < offsets[v + 1]; ++p) {
                int k = inversePermutation[targets[p]];
                if (k >= j) continue;
                // Climbs from k to the root of its current subtree and points every visited column
                // at j, so that later climbs skip the path. Reaching a column already marked with
                // j means the rest was done for this row.
                while (ancestor[k] != j) {
                    const int next = ancestor[k];
                    ancestor[k] = j;
                    // No ancestor yet means that k was a root, so j becomes its parent.
                    if (next == -1) {
                        parent[k] = j;
                        break;
                    }
                    k = next;
                }
            }
        }
    }
    // 2. first postorder
    Compose(PostOrder(parent), permutation, inversePermutation);
    // 3. column counts; 4. heaviest child last
    DynamicArray<int> count = ColumnCounts(pattern, parent, permutation, inversePermutation);
    Compose(HeaviestChildPostOrder(parent, count), permutation, inversePermutation);

    // 5. fundamental supernodes
    DynamicArray<int> starts;
    DynamicArray<int> supernodeOf = Filled(n, 0);
    for (int j = 0; j < n; ++j) {
        // Column j joins the supernode of j - 1 when it is that column's parent and its count is
        // smaller by exactly one, which means the two have the same rows below j. Chained columns
        // with counts 5, 4 and 3 form one supernode of width 3.
        if (j == 0 || parent[j - 1] != j || count[j - 1] != count[j] + 1) starts.emplace_back(j);
        supernodeOf[j] = static_cast<int>(starts.size()) - 1;
    }
    const int S = static_cast<int>(starts.size());
    starts.emplace_back(n);
    // 6. supernodal parents; 7. front heights
    DynamicArray<int> snParent = Filled(S, -1), height = Filled(S, 0);
    for (int s = 0; s < S; ++s) {
        const int last = starts[s + 1] - 1;
        // Inner columns have their parent inside the supernode, so only the last one leads out of
        // it.
        snParent[s] = parent[last] < 0 ? -1 : supernodeOf[parent[last]];
        height[s] = count[starts[s]];
    }
    // 8. children by decreasing front height (the roots stay in increasing order)
    Graph<int, int, DynamicArray> family = ChildrenOf(snParent, S);
    for (int s = 0; s < S; ++s) {
        Span<int> list = family.NodeTargets(s);
        std::sort(list.begin(), list.end(), [&](int a, int b) { return height[a] > height[b]; });
    }
    // 9. final numbering: depth first, the tallest child's subtree first
    DynamicArray<int> number = Filled(S, 0);
    {
        int next = 0;
        DynamicArray<std::pair<int, int>> stack;
        stack.reserve(static_cast<size_t>(S));
        for (int root : family.NodeTargets(S)) {
            stack.emplace_back(root, 0);
            while (!stack.empty()) {
                auto& [s, child] = stack.back();
                const Span<const int> list = std::as_const(family).NodeTargets(s);
                if (child < static_cast<int>(list.size())) {
                    // The child index refers into the stack and is advanced before the push;
                    // neither reference is used after it.
                    const int c = list[child++];
                    stack.emplace_back(c, 0);
                } else {
                    // A supernode is numbered after all its children, so children come before
                    // parents in every later loop.
                    number[s] = next++;
                    stack.resize(stack.size() - 1);
                }
            }
        }
    }
    // 10. columns follow their supernodes
    DynamicArray<int> width = Filled(S, 0);
    for (int s = 0; s < S; ++s) width[number[s]] = starts[s + 1] - starts[s];
    columnStarts = Filled(S + 1, 0);
    for (int s = 0; s < S; ++s) columnStarts[s + 1] = columnStarts[s] + width[s];
    DynamicArray<int> columnMap = Filled(n, 0), newCount = Filled(n, 0);
    for (int j = 0; j < n; ++j) {
        const int s = supernodeOf[j];
        // Columns keep their place within the supernode: if one starting at 10 moves to start 3,
        // column 12 becomes 5.
        columnMap[j] = columnStarts[number[s]] + (j - starts[s]);
        newCount[columnMap[j]] = count[j];
    }
    Compose(columnMap, permutation, inversePermutation);

    // 11. fields
    parents = Filled(S, -1);
    for (int s = 0; s < S; ++s) parents[number[s]] = snParent[s] < 0 ? -1 : number[snParent[s]];
    subtreeHeights = Filled(S + 1, 0);
    // Leaves have height 0. Entry S collects the roots and so holds the number of levels in the
    // forest.
    for (int s = 0; s < S; ++s) {
        const int slot = parents[s] < 0 ? S : parents[s];
        subtreeHeights[slot] = std::max(subtreeHeights[slot], subtreeHeights[s] + 1);
    }
    rowCounts = Filled(S, 0);
    for (int s = 0; s < S; ++s) rowCounts[s] = newCount[columnStarts[s]];
    // The lists are increasing in the new numbers, which were given to the tallest child's subtree
    // first, so the children again stand tallest first.
    children = ChildrenOf(parents, S);
}

// Follows first children down to a leaf. In the depth-first numbering that leaf is the smallest
// number below s, and s itself is the largest, so the half-open range holds exactly the subtree.
std::pair<int, int> EliminationTree::SubtreeRange(int s) const {
    int current = s;
    while (children.GetOffsets()[current + 1] != children.GetOffsets()[current])
        current = children.GetTargets()[children.GetOffsets()[current]];
    return {current, s + 1};
}

std::pair<uint64_t, double> EliminationTree::ComputeFactorMetrics(int scale) const {
    uint64_t nonZeros = 0;
    double flops = 0;
    for (int s = 0; s < NumSupernodes(); ++s) {
        const double b = double(scale * Width(s));
        const double c = double(scale * rowCounts[s]);
        const double g = c - b;
        // Counts the columns of a front from the diagonal down: widths b = 2 and c = 5 give 10 - 1
        // = 9, which is 5 + 4.
        nonZeros += static_cast<uint64_t>(b * c - b * (b - 1) / 2);
        flops += b * g * g + b * b * g + (2.0 / 3.0) * b * b * b;
    }
    return {nonZeros, flops};
}

// The base constructor has to finish first, since the row lists need the final permutation, the
// parents and the row counts that size them.
SymbolicEliminationTree::SymbolicEliminationTree(const BlockPattern& pattern, Span<int> permutation,
                                                 Span<int> inversePermutation)
    : EliminationTree(pattern, permutation, inversePermutation) {
    const int S = NumSupernodes();
    const int n = NumColumns();
    const auto& offsets = pattern.GetOffsets();
    const auto& targets = pattern.GetTargets();
    DynamicArray<int> supernodeOf = Filled(n, 0);
    for (int s = 0; s < S; ++s)
        for (int j = columnStarts[s]; j < columnStarts[s + 1]; ++j) supernodeOf[j] = s;
    DynamicArray<uint64_t> rowOffsets;
    rowOffsets.resize(static_cast<size_t>(S) + 1, 0);
    for (int s = 0; s < S; ++s) rowOffsets[s + 1] = rowOffsets[s] + static_cast<uint64_t>(rowCounts[s]);
    DynamicArray<int> rows;
    rows.resize(static_cast<size_t>(rowOffsets[S]), -1);
    DynamicArray<uint64_t> cursor(rowOffsets.begin(), rowOffsets.end() - (S > 0 ? 1 : 0));
    DynamicArray<int> lastRow = Filled(S, -1);
    // row i climbs from the supernode of every lower neighbour up to its own, once per supernode
    for (int i = 0; i < n; ++i) {
        const int own = supernodeOf[i];
        const int v = permutation[i];
        for (int p = offsets[v]; p < offsets[v + 1]; ++p) {
            const int k = inversePermutation[targets[p]];
            // An entry with k == i also starts a climb; a column without earlier neighbours gets
            // into its own supernode's list only through it.
            if (k > i) continue;
            for (int s = supernodeOf[k]; s != -1 && s <= own && lastRow[s] != i; s = parents[s]) {
                rows[cursor[s]++] = i;
                lastRow[s] = i;
            }
        }
    }
    supernodeRows = Graph<int, uint64_t, DynamicArray>(std::move(rowOffsets), std::move(rows));
}

}  // namespace tavik
