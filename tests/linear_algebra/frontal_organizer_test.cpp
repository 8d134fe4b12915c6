// The frontal organizer's numbers: work estimates, stair update sizes, runs, the front-stack
// sizes of families and the branches of PickBranches.
#include "linear_algebra/multifrontal_test_support.h"

#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/frontal_organizer.h>

#include <numeric>

namespace tavik::test {
namespace frontal_organizer_test {

TEST(FrontalOrganizer, SupernodeWorkAndUpdateSizes) {
    const auto [flops, weight] = FrontalOrganizer::SupernodeWork(2, 3);
    EXPECT_DOUBLE_EQ(flops, 35.0 + 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(weight, 66.0);
    struct Case {
        uint64_t D, W, size;
    };
    // The size counts panels of W columns, each without the rows above its own first row. D = 120,
    // W = 96 gives 120 * 96 + 24 * 24 = 12096, and D = 13, W = 6 gives 13 * 6 + 7 * 6 + 1 * 1 =
    // 121. Up to D = W there is one full square, as in 50 * 50 = 2500.
    for (const Case c : {Case{120, 96, 12096}, Case{96, 96, 9216}, Case{50, 96, 2500}, Case{0, 96, 0}, Case{13, 6, 121}})
        EXPECT_EQ(FrontalOrganizer::UpdateSize(c.D, c.W), c.size) << c.D;
}

TEST(FrontalOrganizer, RunsOfPositions) {
    GraphBuilder<IndexRange, int> builder(2, 4);
    const std::vector<int> positions = {3, 4, 5, 9, 10};
    FrontalOrganizer::AppendRuns(Span<const int>(positions), builder);
    // An empty span still has to close a node, or the runs of a later supernode would land under
    // the wrong index.
    FrontalOrganizer::AppendRuns(Span<const int>(), builder);
    const Graph<IndexRange, int, DynamicArray> runs(std::move(builder));
    const Span<const IndexRange> first = runs.NodeTargets(0);
    // A run holds the index of its first entry in the positions, the first position itself and the
    // length. Since 9 does not follow 5, a second run opens at index 3 and covers 9 and 10.
    EXPECT_EQ(std::vector<IndexRange>(first.begin(), first.end()), (std::vector<IndexRange>{{0, 3, 3}, {3, 9, 2}}));
    EXPECT_TRUE(runs.NodeTargets(1).empty());
}

// On random trees: roots have no update, leaves stack their own update, families follow
// max(stack(c1), update(p) + max over the later children), and runs reproduce the positions.
TEST(FrontalOrganizer, CostsOfRandomTrees) {
    for (uint32_t seed = 40; seed < 44; ++seed) {
        const BlockMatrixData m = RandomBlockMatrix(90, 1, 0.02, seed, Definiteness::Positive, 0.5);
        std::vector<int> permutation(90), inverse(90);
        std::iota(permutation.begin(), permutation.end(), 0);
        std::iota(inverse.begin(), inverse.end(), 0);
        const SymbolicEliminationTree tree(m.Pattern(), Span<int>(permutation), Span<int>(inverse));
        const FrontalOrganizer organizer(tree, 6, 3);
        const int S = tree.NumSupernodes();
        double flops = 0;
        for (int s = 0; s < S; ++s) {
            const auto& c = organizer.costs[s];
            const auto kids = tree.children.NodeTargets(s);
            EXPECT_EQ(c.updateSize, FrontalOrganizer::UpdateSize(3 * uint64_t(tree.rowCounts[s] - tree.Width(s)), 6));
            // The first child stands apart because its stack does not add to the parent's update,
            // while the later ones do. With stacks 10 and 7 and an update of 4 the family needs
            // max(10, 4 + 7) = 11; a leaf needs just its update.
            uint64_t later = 0;
            for (size_t k = 1; k < kids.size(); ++k) later = std::max(later, organizer.costs[kids[k]].stackSize);
            const uint64_t first = kids.empty() ? 0 : organizer.costs[kids[0]].stackSize;
            EXPECT_EQ(c.stackSize, std::max(first, c.updateSize + later));
            if (tree.parents[s] < 0) {
                EXPECT_EQ(c.updateSize, 0u);
                EXPECT_TRUE(organizer.ranges.NodeTargets(s).empty());
                // Only roots are summed: costs[S], one past the last supernode, has to hold the
                // total of the whole forest.
                flops += c.flops;
            }
            std::vector<int> expanded;
            for (const IndexRange& r : organizer.ranges.NodeTargets(s))
                for (int k = 0; k < r.count; ++k) expanded.push_back(r.destinationBegin + k);
            const auto positions = organizer.parentPositions.NodeTargets(s);
            EXPECT_EQ(expanded, std::vector<int>(positions.begin(), positions.end()));
        }
        EXPECT_DOUBLE_EQ(organizer.costs[S].flops, flops);
        EXPECT_TRUE(organizer.PickBranches(tree, S - 1, 0).first.empty());
        // light or leaf branches that, with the split supernodes above them, cover the subtree
        const auto [branches, split] = organizer.PickBranches(tree, S - 1, 2);
        const double threshold = organizer.costs[S].branchWeight / 4;
        // Split supernodes count one each and a branch counts its whole subtree, so the sum must
        // reach the size of the subtree under S - 1.
        int covered = split;
        for (int b : branches) {
            EXPECT_TRUE(organizer.costs[b].branchWeight <= threshold || tree.children.NodeTargets(b).empty());
            covered += tree.SubtreeRange(b).second - tree.SubtreeRange(b).first;
        }
        EXPECT_EQ(covered, S - tree.SubtreeRange(S - 1).first);
    }
}

}  // namespace frontal_organizer_test
}  // namespace tavik::test
