// Aggregation, prolongator smoothing and one Galerkin coarsening, against hand-worked cases and
// the dense product P^T A P.
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_coarsening.h>
#include <tavik_core/linear_algebra/krylov/amg/amg_products.h>

#include "linear_algebra/amg_test_matrices.h"
#include "support/sparse_matrices.h"

namespace tavik::krylov {
namespace amg_coarsening_test {

using test::DenseOf;
using test::EigenDense;

// Row i of the lists holds the nodes coupled to node i. The graph owns its storage and Aggregate
// gets a view of it, so g has to stay alive during the call. The result is copied into a
// std::vector to be compared with the case tables.
std::pair<std::vector<int>, int> AggregatesOf(const std::vector<std::vector<int>>& lists) {
    const Graph<int, int, DynamicArray> g = GraphFromRangeOfRanges(lists);
    const auto [aggregates, count] = details::Aggregate(Graph<int const, int const, tavik::details::SpanCI>(g));
    return {std::vector<int>(aggregates.begin(), aggregates.end()), count};
}

TEST(AmgCoarsening, AggregatesFollowThePatternAlone) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> lists;
        std::vector<int> aggregates;
        int count;
    };
    // Aggregates are numbered in the order in which they are founded. A node with an empty row and
    // a node coupled only to itself both end up alone in an aggregate.
    const Case cases[] = {
        {"empty graph", {}, {}, 0},
        {"one node", {{0}}, {0}, 1},
        {"two coupled nodes", {{0, 1}, {0, 1}}, {0, 0}, 1},
        // node 0 founds {0, 1}; node 2 finds 1 taken and joins it in pass 2
        {"chain", {{0, 1}, {0, 1, 2}, {1, 2}}, {0, 0, 0}, 1},
        {"isolated nodes", {{}, {1}, {}}, {0, 1, 2}, 3},
        // 0 takes {0, 1}; 2 sees 1 taken; 3 takes {2, 3, 4}
        {"two aggregates", {{0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4}}, {0, 0, 1, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        const auto [aggregates, count] = AggregatesOf(c.lists);
        EXPECT_EQ(aggregates, c.aggregates) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
}

TEST(AmgCoarsening, SmoothedProlongatorRows) {
    // node 0 stores its diagonal and two neighbours in other aggregates: thirds for each; node 1
    // stores one block only (weight 1 whatever omega); node 2 stores nothing (an empty row)
    test::amg::BlockRows rows(4);
    // The blocks are left as {} because the expected weights follow from the stored pattern, not
    // from the values.
    rows[0] = {{0, {}}, {1, {}}, {3, {}}};
    rows[1] = {{3, {}}};
    rows[3] = {{3, {}}, {0, {}}};
    const BlockSparseMatrix<float, 3> A = test::amg::FromBlockRows<float>(rows, 4);
    // With every node as its own aggregate, column j of P belongs to node j and each weight can be
    // read off directly.
    DynamicArray<int> aggregates(4);
    for (int i = 0; i < 4; ++i) aggregates[size_t(i)] = i;
    const float omega = 2.0f / 3.0f;
    const SparseMatrix<float> P = details::Smoothing(A.AsConstView(), 4, aggregates, omega);
    // Of the total weight 1 the node's own aggregate keeps 1 - 2/3 = 1/3, and the remaining 2/3 is
    // split evenly over the two neighbours.
    EXPECT_EQ(P(0, 0), 1.0f - omega);
    EXPECT_EQ(P(0, 1), omega / 2.0f);
    EXPECT_EQ(P(0, 3), omega / 2.0f);
    EXPECT_EQ(P(1, 3), 1.0f);
    // The row pointers are compared because reading an element could not tell a stored zero from
    // an absent entry.
    EXPECT_EQ(P._ptr[3] - P._ptr[2], 0);
    // Node 3 has a single neighbour, which takes the whole omega: 1/3 and 2/3.
    EXPECT_EQ(P(3, 3), 1.0f - omega);
    EXPECT_EQ(P(3, 0), omega);
    // two columns in one aggregate add up
    aggregates[1] = 3;
    // Nodes 1 and 3 now share column 3, so row 0 gets 1/3 + 1/3 there.
    const SparseMatrix<float> merged = details::Smoothing(A, 4, aggregates, omega);
    EXPECT_EQ(merged(0, 3), omega / 2.0f + omega / 2.0f);
}

template <typename T>
void CheckGalerkin() {
    const BlockSparseMatrix<T, 3> A = test::amg::ClampedLattice<T>(5, 4, 3);
    const AMGLevel<T, 3> level = details::Coarsen(A.AsConstView(), T(2.0 / 3.0));
    const EigenDense P = DenseOf(level.transfer.prolongation);
    EXPECT_EQ(DenseOf(level.transfer.restriction), EigenDense(P.transpose()));
    // Each row sums to 1, so a constant coarse vector is prolongated to the same constant.
    for (int i = 0; i < P.rows(); ++i) EXPECT_NEAR(P.row(i).sum(), 1.0, 4 * std::numeric_limits<T>::epsilon()) << i;
    // The prolongator has one weight per node pair while the matrices have three rows per node, so
    // each weight is spread over a 3 x 3 diagonal: P(1, 2) goes to (3, 6), (4, 7) and (5, 8).
    EigenDense P3 = EigenDense::Zero(3 * P.rows(), 3 * P.cols());
    for (int i = 0; i < P.rows(); ++i)
        for (int j = 0; j < P.cols(); ++j)
            for (int k = 0; k < 3; ++k) P3(3 * i + k, 3 * j + k) = P(i, j);
    const EigenDense exact = P3.transpose() * DenseOf(A) * P3;
    const EigenDense coarse = DenseOf(level.coarseMatrix);
    // two accumulated products of O(100) terms of size ~10
    EXPECT_LT((coarse - exact).cwiseAbs().maxCoeff(), 1e3 * std::numeric_limits<T>::epsilon() * exact.cwiseAbs().maxCoeff());
    EXPECT_LT(level.coarseMatrix.BlockRows(), A.BlockRows() / 4);
    // a pattern with other values gives the same transfers
    BlockSparseMatrix<T, 3> scaled = A;
    for (T& v : scaled._v) v *= T(3);
    const AMGLevel<T, 3> same = details::Coarsen(scaled, T(2.0 / 3.0));
    EXPECT_EQ(DenseOf(same.transfer.prolongation), P);
}

TEST(AmgCoarsening, CoarseMatrixIsTheGalerkinProduct) {
    CheckGalerkin<float>();
    CheckGalerkin<double>();
}

TEST(AmgCoarsening, NodesWithoutBlocksBecomeTheirOwnAggregates) {
    // Three block rows without any stored block: the coarse grid keeps all three nodes although
    // the prolongation has no entries.
    const BlockSparseMatrix<float, 3> A(3, GraphFromRangeOfRanges(std::vector<std::vector<int>>{{}, {}, {}}));
    const AMGLevel<float, 3> level = details::Coarsen(A, 2.0f / 3.0f);
    EXPECT_EQ(level.coarseMatrix.BlockRows(), 3);
    EXPECT_EQ(level.coarseMatrix.NumNonZeroBlocks(), 0);
    EXPECT_EQ(level.transfer.prolongation.NumNonZeros(), 0);
    // A matrix without rows has to pass through as well and give an empty coarse matrix.
    const AMGLevel<float, 3> none = details::Coarsen(BlockSparseMatrix<float, 3>(), 2.0f / 3.0f);
    EXPECT_EQ(none.coarseMatrix.BlockRows(), 0);
}

}  // namespace amg_coarsening_test
}  // namespace tavik::krylov
