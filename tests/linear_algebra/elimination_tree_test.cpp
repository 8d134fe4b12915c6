// The supernodal elimination tree and the front row lists: the pattern table, the ordering it
// leaves, and column counts against Eigen's simplicial L D L^T in natural order.
#include "linear_algebra/multifrontal_test_support.h"

#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/elimination_tree.h>

#include <numeric>

namespace tavik::test {
namespace elimination_tree_test {

// Copies a range into a std::vector so that EXPECT_EQ compares and prints it element by element.
template <typename A>
std::vector<int> ToVector(const A& a) {
    return std::vector<int>(a.begin(), a.end());
}

// A pattern from explicit rows (both triangles).
struct Pattern {
    // Row r occupies columns[offsets[r]] up to columns[offsets[r + 1]]. The leading 0 is there
    // before a row is added, so an empty pattern has one offset and n() gives 0.
    std::vector<int> offsets{0};
    std::vector<int> columns;
    explicit Pattern(const std::vector<std::vector<int>>& rows) {
        for (const auto& r : rows) {
            columns.insert(columns.end(), r.begin(), r.end());
            offsets.push_back(int(columns.size()));
        }
    }
    // The spans are built on pointers into the two vectors, so the Pattern has to stay alive and
    // unchanged while the view is in use.
    BlockPattern View() const {
        return BlockPattern(details::SpanCI<const int>(offsets.data(), int(offsets.size())),
                            details::SpanCI<const int>(columns.data(), int(columns.size())));
    }
    int n() const { return int(offsets.size()) - 1; }
};

struct Analysis {
    std::vector<int> permutation;
    std::vector<int> inverse;
    SymbolicEliminationTree tree;
};

// Runs the analysis from the natural order. The constructor gets writable spans over both arrays,
// so they are moved into the result only after the tree is built. Afterwards permutation[j] is the
// pattern node at column j of the tree, and inverse goes the other way.
Analysis Analyse(const BlockPattern& pattern) {
    const int n = pattern.NumNodes();
    std::vector<int> permutation(static_cast<size_t>(n)), inverse(static_cast<size_t>(n));
    std::iota(permutation.begin(), permutation.end(), 0);
    std::iota(inverse.begin(), inverse.end(), 0);
    SymbolicEliminationTree tree(pattern, Span<int>(permutation), Span<int>(inverse));
    return {std::move(permutation), std::move(inverse), std::move(tree)};
}

std::vector<std::vector<int>> RowLists(const SymbolicEliminationTree& tree) {
    std::vector<std::vector<int>> lists;
    for (int s = 0; s < tree.NumSupernodes(); ++s) lists.push_back(ToVector(tree.supernodeRows.NodeTargets(s)));
    return lists;
}

// Expected tree of one pattern, with S supernodes. columnStarts has S + 1 entries, and supernode s
// owns columns columnStarts[s] up to columnStarts[s + 1]. A root has parent -1. subtreeHeights
// also has S + 1 entries, the last one for a virtual node above the roots: three separate nodes
// give 0, 0, 0 and then 1.
struct TreeCase {
    const char* name;
    std::vector<std::vector<int>> rows;
    std::vector<int> columnStarts;
    std::vector<int> parents;
    std::vector<int> rowCounts;
    std::vector<int> subtreeHeights;
    std::vector<int> roots;
    std::vector<std::vector<int>> rowLists;
};

TEST(EliminationTree, PatternTable) {
    // Columns share a supernode when their row structures nest. In the tridiagonal case column 3
    // has rows {3, 4} and column 4 has {4}, so they merge and the starts end in 3, 5. Column 2 has
    // rows {2, 3} and lacks row 4, so it stays alone.
    const std::vector<TreeCase> cases = {
        {"empty", {}, {0}, {}, {}, {0}, {}, {}},
        {"one node", {{0}}, {0, 1}, {-1}, {1}, {0, 1}, {0}, {{0}}},
        {"diagonal", {{0}, {1}, {2}}, {0, 1, 2, 3}, {-1, -1, -1}, {1, 1, 1}, {0, 0, 0, 1}, {0, 1, 2}, {{0}, {1}, {2}}},
        {"dense", {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}, {0, 4}, {-1}, {4}, {0, 1}, {0}, {{0, 1, 2, 3}}},
        {"tridiagonal",
         {{0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4}},
         {0, 1, 2, 3, 5},
         {1, 2, 3, -1},
         {2, 2, 2, 2},
         {0, 1, 2, 3, 4},
         {3},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Pattern pattern(c.rows);
        const Analysis a = Analyse(pattern.View());
        EXPECT_EQ(ToVector(a.tree.columnStarts), c.columnStarts);
        EXPECT_EQ(ToVector(a.tree.parents), c.parents);
        EXPECT_EQ(ToVector(a.tree.rowCounts), c.rowCounts);
        EXPECT_EQ(ToVector(a.tree.subtreeHeights), c.subtreeHeights);
        // The child list at index S, one past the last supernode, holds the roots.
        EXPECT_EQ(ToVector(a.tree.children.NodeTargets(a.tree.NumSupernodes())), c.roots);
        EXPECT_EQ(RowLists(a.tree), c.rowLists);
    }
}

// Eigen's column counts of the natural order (diagonal included), per pattern node.
std::vector<int> EigenColumnCounts(const BlockMatrixData& m) {
    const int n = m.blockRows;
    std::vector<Eigen::Triplet<double>> entries;
    // The diagonal is n + 1 and an off-diagonal entry is at most 0.007, so the matrix is strictly
    // diagonally dominant and the factorization meets no zero pivot. Mirrored entries may differ
    // in value, which does no harm because Eigen is told to read the lower triangle.
    for (int i = 0; i < n; ++i)
        for (int p = m.offsets[i]; p < m.offsets[i + 1]; ++p)
            entries.emplace_back(i, m.columns[p], i == m.columns[p] ? double(n) + 1 : 1e-3 * (1 + (i + p) % 7));
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(entries.begin(), entries.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::NaturalOrdering<int>> ldlt(A);
    EXPECT_EQ(ldlt.info(), Eigen::Success);
    const auto& L = ldlt.matrixL().nestedExpression();
    std::vector<int> counts(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        // Eigen's L D L^T factor leaves out the unit diagonal of L, so the count starts at 1.
        int c = 1;
        for (Eigen::SparseMatrix<double>::InnerIterator it(L, j); it; ++it) ++c;
        counts[j] = c;
    }
    return counts;
}

TEST(EliminationTree, ColumnCountsMatchEigenNaturalOrder) {
    struct Case {
        int n;
        double density;
        double chain;
        uint32_t seed;
    };
    for (const Case c : {Case{1, 0.0, 0.0, 1}, Case{12, 0.1, 0.5, 2}, Case{40, 0.05, 0.8, 3}, Case{80, 0.02, 0.3, 4},
                         Case{150, 0.01, 0.9, 5}, Case{200, 0.0, 0.0, 6}, Case{60, 0.3, 0.0, 7}}) {
        SCOPED_TRACE(c.seed);
        const BlockMatrixData m = RandomBlockMatrix(c.n, 1, c.density, c.seed, Definiteness::Positive, c.chain);
        const Analysis a = Analyse(m.Pattern());
        const std::vector<int> expected = EigenColumnCounts(m);
        const SymbolicEliminationTree& tree = a.tree;
        long ours = 0, theirs = 0;
        for (int s = 0; s < tree.NumSupernodes(); ++s)
            for (int j = tree.columnStarts[s]; j < tree.columnStarts[s + 1]; ++j) {
                // columns of a supernode lose one row each
                const int count = tree.rowCounts[s] - (j - tree.columnStarts[s]);
                // The reference is indexed by pattern node, hence the lookup through permutation.
                // Comparing with the natural order works because a postorder of the elimination
                // tree renumbers columns without changing their counts.
                EXPECT_EQ(count, expected[a.permutation[j]]) << "column " << j;
                ours += count;
            }
        for (int v : expected) theirs += v;
        EXPECT_EQ(ours, theirs);
        // For scalar blocks the first metric is the number of entries of L with its diagonal: a
        // dense 4 x 4 pattern has 4 + 3 + 2 + 1 = 10.
        EXPECT_EQ(tree.ComputeFactorMetrics(1).first, uint64_t(theirs));
    }
}

// The invariants a constructed tree promises, on random patterns.
TEST(EliminationTree, OrderingPostorderAndRowLists) {
    for (uint32_t seed = 10; seed < 16; ++seed) {
        const BlockMatrixData m = RandomBlockMatrix(70, 1, 0.03, seed, Definiteness::Positive, 0.6);
        const Analysis a = Analyse(m.Pattern());
        const SymbolicEliminationTree& tree = a.tree;
        const int S = tree.NumSupernodes();
        for (int v = 0; v < m.blockRows; ++v) EXPECT_EQ(a.permutation[a.inverse[v]], v);
        for (int s = 0; s < S; ++s) {
            const int p = tree.parents[s];
            // Parents are numbered after their children, so a loop over increasing s visits
            // children first, and the climb through parents below must end.
            EXPECT_TRUE(p == -1 || p > s);
            // a non-root has update rows, a root none
            EXPECT_EQ(p == -1, tree.rowCounts[s] == tree.Width(s));
            const std::vector<int> rows = ToVector(tree.supernodeRows.NodeTargets(s));
            // ASSERT rather than EXPECT: a list of the wrong length ends the test before rows is
            // indexed below.
            ASSERT_EQ(int(rows.size()), tree.rowCounts[s]);
            EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
            for (int k = 0; k < tree.Width(s); ++k) EXPECT_EQ(rows[k], tree.columnStarts[s] + k);
            if (p >= 0) {
                const std::vector<int> parentRows = ToVector(tree.supernodeRows.NodeTargets(p));
                // Rows past the supernode's own columns are its update rows. Each needs a place in
                // the parent's front: in the tridiagonal case supernode 0 has rows {0, 1}, and row
                // 1 is found in the parent's {1, 2}.
                for (size_t k = size_t(tree.Width(s)); k < rows.size(); ++k)
                    EXPECT_TRUE(std::binary_search(parentRows.begin(), parentRows.end(), rows[k]));
            }
            // the subtree is the contiguous range ending at s
            const auto [first, end] = tree.SubtreeRange(s);
            EXPECT_EQ(end, s + 1);
            for (int t = first; t < s; ++t) {
                // Climbs from t until it meets s. Running off a root leaves u at -1, which fails
                // the check.
                int u = t;
                while (u != -1 && u != s) u = tree.parents[u];
                EXPECT_EQ(u, s);
            }
            // children in increasing number have decreasing front heights
            const auto kids = tree.children.NodeTargets(s);
            // Equal heights are accepted.
            for (size_t k = 1; k < kids.size(); ++k) EXPECT_GE(tree.rowCounts[kids[k - 1]], tree.rowCounts[kids[k]]);
        }
    }
}

TEST(EliminationTree, PostOrderKeepsChildrenOrder) {
    // 0 -> 4, 1 -> 3, 2 -> 3, 3 -> 4, 4 root; 5 root
    DynamicArray<int> parent;
    for (int p : {4, 3, 3, 4, -1, -1}) parent.emplace_back(p);
    // The result maps old numbers to new ones. This numbering is already a postorder, so the map
    // is the identity.
    const DynamicArray<int> map = PostOrder(parent);
    EXPECT_EQ(ToVector(map), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    DynamicArray<int> shuffled;
    for (int p : {3, 3, 5, 5, -1, -1}) shuffled.emplace_back(p);
    const DynamicArray<int> map2 = PostOrder(shuffled);
    // root 4 first, then the subtree of 5 with child 2 before child 3
    EXPECT_EQ(ToVector(map2), (std::vector<int>{2, 3, 1, 4, 0, 5}));
    // PostOrder also rewrites its argument in the new numbering. Old node 0 had parent 3; they
    // become 2 and 4, so entry 2 now holds 4.
    EXPECT_EQ(ToVector(shuffled), (std::vector<int>{-1, 5, 4, 4, 5, -1}));
}

}  // namespace elimination_tree_test
}  // namespace tavik::test
