/*
 * Checks how FullSparseMatrix merges the actor and coupling blocks of an island into one
 * compressed-row matrix. The tests build islands with IslandBuilder, which owns the blocks and
 * keeps their dense sum, then compare values, entry counts and column order with what the blocks
 * put in. The builder has to outlive the use of its operator, which holds only views of the
 * blocks. One test passes the actors in the wrong order and expects a captured assertion.
 */
#include <gtest/gtest.h>
#include <support/assert_capture.h>
#include <tavik_core/solvers/island_operators.h>

#include <vector>

#include "island_matrix_checks.h"
#include "island_test_support.h"

namespace tavik {
namespace island_operators_sparse_test {

using test::BlockKind;
using test::EigenDense;

// Columns strictly ascending in every row: sorted, no entry twice.
template <typename T>
void ExpectSortedRows(const SparseMatrix<T>& m) {
    // Comparing from the second entry on lets empty and one-entry rows pass. The strict comparison
    // rejects a repeated column as well as a wrong order.
    for (int r = 0; r < m.Rows(); ++r)
        for (int k = m._ptr[r] + 1; k < m._ptr[r + 1]; ++k) ASSERT_LT(m._idx[k - 1], m._idx[k]) << "row " << r;
}

template <typename T>
class FullSparseMatrixTest : public ::testing::Test {};
using Scalars = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FullSparseMatrixTest, Scalars);

TYPED_TEST(FullSparseMatrixTest, MixedIslandsGiveTheDenseSum) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        const test::IslandBuilder<TypeParam> island = test::MixedIsland<TypeParam>(seed);
        const SparseMatrix<TypeParam> full = island.Build().FullSparseMatrix();
        // 24 + 12 + 24 + 24, the sizes of the four actors; the couplings lie within them.
        EXPECT_EQ(full.Cols(), 84);
        test::ExpectIslandMatrix(full, island);
        ExpectSortedRows(full);
    }
}

TEST(FullSparseMatrix, PlacesAndSumsTheBlocks) {
    // actors alone: on the diagonal, every stored entry of a block-sparse or dense block kept
    test::IslandBuilder<float> diagonal;
    EigenDense dense = test::RandomDense<float>(4, 4, 1);
    // A dense block stores this zero, so it still counts among the 16 entries expected below.
    dense(1, 2) = 0;
    diagonal.AddActor(dense, BlockKind::Dense);
    diagonal.AddActor(test::RandomSparseDense<float>(12, 12, 2), BlockKind::Bsr3);
    diagonal.AddActor(test::RandomSparseDense<float>(5, 5, 3), BlockKind::Csr);
    const auto actorsOnly = diagonal.Build();
    const SparseMatrix<float> placed = actorsOnly.FullSparseMatrix();
    test::ExpectIslandMatrix(placed, diagonal);
    const auto& bsr = std::get<0>(actorsOnly.GetActorMatrices()[1].second);
    const auto& csr = std::get<2>(actorsOnly.GetActorMatrices()[2].second);
    // _v has nine scalars for each 3 x 3 block, zeros inside a block included.
    EXPECT_EQ(placed.NumNonZeros(), 16 + int(bsr._v.size()) + csr.NumNonZeros());

    // one coupling lands at (rOffset + i, cOffset + j); coinciding entries become one entry
    test::IslandBuilder<float> overlapped;
    overlapped.AddActor(EigenDense::Identity(6, 6), BlockKind::Csr);
    EigenDense c = EigenDense::Zero(3, 3);
    c(0, 0) = 2;
    c(2, 1) = 5;
    overlapped.AddCoupling(3, 3, c, BlockKind::Csr);
    overlapped.AddCoupling(3, 3, c, BlockKind::Dense);
    const SparseMatrix<float> summed = overlapped.Build().FullSparseMatrix();
    test::ExpectIslandMatrix(summed, overlapped);
    // Identity 1 plus 2 from each coupling gives 5; (5, 4) is off the diagonal and gets only 5 +
    // 5.
    EXPECT_EQ(summed(3, 3), 5.0f);
    EXPECT_EQ(summed(5, 4), 10.0f);
    // the dense coupling brings its zeros along; three of its places are on the diagonal
    EXPECT_EQ(summed.NumNonZeros(), 6 + 9 - 3);
}

TEST(FullSparseMatrix, DenseActorsKeepTheirOrientation) {
    test::IslandBuilder<double> island;
    EigenDense a(3, 3);
    a << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    island.AddActor(EigenDense::Identity(2, 2), BlockKind::Csr);
    island.AddActor(a, BlockKind::Dense);
    const SparseMatrix<double> full = island.Build().FullSparseMatrix();
    // The block is not symmetric: a transposed copy would put 4 instead of 2 at (2, 3).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(full(2 + i, 2 + j), a(i, j));
}

TEST(FullSparseMatrix, ActorsOutOfRowOrderAreReported) {
    test::IslandBuilder<float> island;
    island.AddActor(EigenDense::Identity(3, 3), BlockKind::Csr);
    island.AddActor(EigenDense::Identity(3, 3), BlockKind::Dense);
    const auto ops = island.Build();
    // The actor at offset 3 now comes first, so rows 0 to 2 have no pointers when it is reached.
    std::vector<IslandOperators<float>::ActorMatrix> swapped = {ops.GetActorMatrices()[1], ops.GetActorMatrices()[0]};
    test::AssertCapture capture;
    IslandOperators<float>(swapped, {}, {}, {}).FullSparseMatrix();
    ASSERT_FALSE(capture.Reports().empty());
    EXPECT_EQ(capture.Reports()[0].expression, "isize(outPointers) == actorOffset + 1");
}

}  // namespace island_operators_sparse_test
}  // namespace tavik
