// Costs, parent positions and runs of the supernodal fronts.
#include <tavik_core/linear_algebra/elimination_tree.h>
#include <tavik_core/linear_algebra/frontal_organizer.h>

#include <algorithm>

namespace tavik {

std::pair<double, double> FrontalOrganizer::SupernodeWork(double w, double g) {
    // flops: w^2 g + (2/3) w^3 + w g^2; branch weight: 3 w^3 + 2 w^2 g + w g^2
    return {w * w * g + (2.0 / 3.0) * w * w * w + w * g * g, 3 * w * w * w + 2 * w * w * g + w * g * g};
}

// Splits the positions into the longest runs of consecutive values, each stored as start, position
// and length. The positions {0, 1, 2, 5, 6} give {0, 0, 3} and {3, 5, 2}. A node is added even for
// an empty list, so that nodes keep matching supernodes.
void FrontalOrganizer::AppendRuns(Span<const int> positions, GraphBuilder<IndexRange, int>& builder) {
    builder.AddNode();
    const int n = static_cast<int>(positions.size());
    for (int a = 0; a < n;) {
        int end = a + 1;
        while (end < n && positions[end] == positions[end - 1] + 1) ++end;
        builder.AddTarget(IndexRange{a, positions[a], end - a});
        a = end;
    }
}

// Supernodes are numbered after their children, so one rising loop finds every child's costs
// already added when it reaches the parent. The extra last entry of costs gathers the roots and
// holds the totals that PickBranches divides.
FrontalOrganizer::FrontalOrganizer(const SymbolicEliminationTree& tree, uint64_t panelWidth_, uint64_t blockSize_)
    : panelWidth(panelWidth_), blockSize(blockSize_) {
    const int S = tree.NumSupernodes();
    const uint64_t W = panelWidth;
    costs.resize(static_cast<size_t>(S) + 1, Costs{});
    {
        // the first child's update matrix becomes the parent's in place; later children are
        // factored while the parent's is live
        DynamicArray<uint64_t> firstChildStack;
        firstChildStack.resize(static_cast<size_t>(S) + 1, 0);
        for (int s = 0; s < S; ++s) {
            const int width = tree.Width(s);
            const int g = tree.rowCounts[s] - width;
            const auto [flops, weight] = SupernodeWork(double(width), double(g));
            Costs& c = costs[s];
            c.flops += flops;
            c.branchWeight += weight;
            c.updateSize = UpdateSize(blockSize * static_cast<uint64_t>(g), W);
            // Until this line c.stackSize is the largest need among the later children, which
            // comes on top of the live update matrix. The first child's need does not. With an
            // update of 10, a later child needing 6 and a first child needing 14, the result is
            // max(16, 14) = 16.
            c.stackSize = std::max(c.updateSize + c.stackSize, firstChildStack[s]);
            const int p = tree.parents[s] < 0 ? S : tree.parents[s];
            costs[p].flops += c.flops;
            costs[p].branchWeight += c.branchWeight;
            // Zero means that no child has reported yet; the loop order makes the first to report
            // the first in the children list.
            if (firstChildStack[p] == 0) firstChildStack[p] = c.stackSize;
            else costs[p].stackSize = std::max(costs[p].stackSize, c.stackSize);
        }
    }

    const auto& rowOffsets = tree.supernodeRows.GetOffsets();
    const auto& rows = tree.supernodeRows.GetTargets();
    const int n = tree.NumColumns();
    {
        // Each column is an own row of exactly one supernode, so n rows drop out of the total.
        GraphBuilder<int, int> builder(S, static_cast<int>(rows.size()) - n);
        for (int s = 0; s < S; ++s)
            builder.append(rows.begin() + rowOffsets[s] + tree.Width(s), rows.begin() + rowOffsets[s + 1]);
        parentPositions = Graph<int, int, DynamicArray>(std::move(builder));
    }
    {
        // each row of k stamped with its position; the children's rows read their stamps
        DynamicArray<int> stamp;
        stamp.resize(static_cast<size_t>(n), -1);
        for (int k = S - 1; k >= 0; --k) {
            for (uint64_t j = rowOffsets[k]; j < rowOffsets[k + 1]; ++j) stamp[rows[j]] = static_cast<int>(j - rowOffsets[k]);
            for (int c : tree.children.NodeTargets(k))
                for (int& row : parentPositions.NodeTargets(c)) row = stamp[row];
            // The stamps are cleared so that none is taken for a position in another front.
            for (uint64_t j = rowOffsets[k]; j < rowOffsets[k + 1]; ++j) stamp[rows[j]] = -1;
        }
    }
    GraphBuilder<IndexRange, int> builder(S, 2 * S);
    for (int s = 0; s < S; ++s) AppendRuns(std::as_const(parentPositions).NodeTargets(s), builder);
    ranges = Graph<IndexRange, int, DynamicArray>(std::move(builder));
}

std::pair<DynamicArray<int>, int> FrontalOrganizer::PickBranches(const SymbolicEliminationTree& tree, int root,
                                                                  int workers) const {
    if (workers < 1) return {DynamicArray<int>(), 0};
    // A branch is small enough at 1/(2 workers) of the total weight: a total of 80 and 4 workers
    // give a threshold of 10.
    const double threshold = costs.back().branchWeight / double(2 * workers);
    DynamicArray<int> result;
    result.reserve(static_cast<size_t>(2 * workers));
    DynamicArray<int> stack;
    stack.emplace_back(root);
    int split = 0;
    while (!stack.empty()) {
        const int e = stack.back();
        stack.resize(stack.size() - 1);
        const Span<const int> kids = tree.children.NodeTargets(e);
        // Heavier supernodes are opened into their children, and a leaf is kept whatever its
        // weight. The results are therefore disjoint subtrees, and split counts the opened
        // supernodes above them.
        if (threshold >= costs[e].branchWeight || kids.empty()) {
            result.emplace_back(e);
        } else {
            ++split;
            for (int c : kids) stack.emplace_back(c);
        }
    }
    return {DynamicArray<int>(result.begin(), result.end()), split};
}

}  // namespace tavik
