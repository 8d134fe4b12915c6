// One actor's pseudo-matrix (its matrix and the island's coupling blocks) read as a diagonal, as
// diagonal blocks, as a dense matrix and as a block-sparse matrix, against the dense island.
#include <gtest/gtest.h>
#include <solvers/island_test_support.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/linear_algebra/utils/matrix_conversions.h>
#include <tavik_core/solvers/actor_preconditioner.h>

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace actor_matrix_conversions_test {

using test::BlockKind;
using test::EigenDense;

// sums of up to four entries in [-1, 7): a few units of the last place
template <typename T>
double Tolerance() {
    // The sum of four such entries stays below 28, where neighbouring floats are about 1.9e-6
    // apart, so 1e-5 allows roughly five spacings; for double the spacing is about 3.6e-15 and
    // 1e-13 allows about 28.
    return std::is_same_v<T, float> ? 1e-5 : 1e-13;
}

// Every actor of the island: its pseudo-matrix and its square of the dense island.
template <typename T>
struct Actors {
    // Only a reference to the builder is kept, so the builder has to outlive this object; the
    // operators are built once here and serve all the actors.
    explicit Actors(const test::IslandBuilder<T>& builder) : island(builder), ops(builder.Build()) {}

    int Count() const { return isize(ops.GetActorMatrices()); }
    // Each actor gets its own matrix and offset but the interaction matrices of the whole island,
    // so the code that reads the result has to work out which couplings meet its rows.
    ActorPseudoMatrix<T> Pseudo(int a) const {
        return {ops.GetActorMatrices()[a].first, ops.GetActorMatrices()[a].second, ops.GetInteractionMatrices()};
    }
    // Cuts the actor's rows and columns out of the dense island. A coupling that straddles two
    // actors shows up here only with the part that falls inside this square.
    EigenDense Square(int a) const {
        const ActorPseudoMatrix<T> p = Pseudo(a);
        return island.Dense().block(p.offset, p.offset, p.Rows(), p.Rows());
    }

    const test::IslandBuilder<T>& island;
    IslandOperators<T> ops;
};

// Compares the dense form, the scalar diagonal and the 3 x 3 and 4 x 4 diagonal blocks of each
// actor with the same reference square. It suits islands in which no off-diagonal coupling meets
// an actor's square, because readers leave such a coupling out while the dense island has it.
template <typename T>
void CheckExtractionAndDenseForm(const test::IslandBuilder<T>& builder) {
    const Actors<T> actors(builder);
    for (int a = 0; a < actors.Count(); ++a) {
        const ActorPseudoMatrix<T> pseudo = actors.Pseudo(a);
        const EigenDense square = actors.Square(a);
        const int n = pseudo.Rows();
        EXPECT_LE((test::DenseOf(ToMatrix(pseudo)) - square).cwiseAbs().maxCoeff(), Tolerance<T>()) << "actor " << a;
        // Four entries of at least -1 cannot sum below -4, so an element that the extraction
        // failed to write would still hold -5 and fail the comparison.
        std::vector<T> diag(size_t(n), T(-5));
        krylov::ExtractDiagonal<T>(pseudo, Span<T>(diag));
        for (int j = 0; j < n; ++j) EXPECT_NEAR(double(diag[j]), square(j, j), Tolerance<T>()) << a << " " << j;
        // The block size arrives as the type of the argument, since the extraction needs it as a
        // template argument. The count n / B rounds down: with 4 rows and B = 3 one block is
        // compared, and row 3 is left to the scalar check above. An actor of 2 rows gives no
        // blocks at all.
        const auto checkBlocks = [&](auto blockSize) {
            constexpr int B = decltype(blockSize)::value;
            std::vector<krylov::DiagonalBlock<T, B>> blocks(size_t(n / B));
            krylov::ExtractBlockDiagonal<T, B>(pseudo, Span<krylov::DiagonalBlock<T, B>>(blocks));
            for (int k = 0; k < n / B; ++k)
                EXPECT_LE((test::DenseOf(blocks[k]) - square.block(B * k, B * k, B, B)).cwiseAbs().maxCoeff(), Tolerance<T>())
                    << "actor " << a << " B " << B << " block " << k;
        };
        checkBlocks(std::integral_constant<int, 3>());
        checkBlocks(std::integral_constant<int, 4>());
    }
}

TEST(ActorMatrixConversions, DiagonalBlocksAndDenseFormMatchTheDenseIsland) {
    // Created before the first check so that the final expectation covers the reports of all three
    // islands.
    test::AssertCapture capture;
    // couplings inside actors and straddling two, of every form, one of them 2 rows before actor 1
    CheckExtractionAndDenseForm(test::DiagonalCouplingIsland<float>(1, false, 0.0));
    CheckExtractionAndDenseForm(test::DiagonalCouplingIsland<double>(2, false, 0.0));
    CheckExtractionAndDenseForm(test::DiagonalCouplingIsland<float>(3, true, 0.0));
    // the off-diagonal pair meets no actor's square: nothing is reported
    EXPECT_TRUE(capture.Reports().empty());
}

TEST(ActorMatrixConversions, CouplingTwoRowsBeforeAnActorOfTwoRows) {
    // a 3 x 3 block-sparse coupling over rows 2 to 7; actor 1 holds rows 4 and 5 only
    test::IslandBuilder<float> builder;
    // The actors start at rows 0, 4 and 6. The coupling's blocks cover rows 2 to 4 and 5 to 7, so
    // the two rows of actor 1 lie in different coupling blocks, and neither block starts where the
    // actor does.
    builder.AddActor(test::RandomDense<float>(4, 4, 1), BlockKind::Dense);
    builder.AddActor(test::RandomDense<float>(2, 2, 2), BlockKind::Csr);
    builder.AddActor(test::RandomDense<float>(4, 4, 3), BlockKind::Dense);
    const EigenDense coupling = test::RandomDense<float>(6, 6, 4);
    builder.AddCoupling(2, 2, coupling, BlockKind::Bsr3);
    const Actors<float> actors(builder);
    std::vector<float> diag(2);
    krylov::ExtractDiagonal<float>(actors.Pseudo(1), Span<float>(diag));
    // Island row 4 is row 4 - 2 = 2 of the coupling. The same seed reproduces the actor's matrix,
    // and a single sum of two floats formed in double and rounded to float equals the float sum,
    // so exact equality can be asked for.
    EXPECT_EQ(diag[0], float(test::RandomDense<float>(2, 2, 2)(0, 0) + coupling(2, 2)));
    EXPECT_EQ(diag[1], float(test::RandomDense<float>(2, 2, 2)(1, 1) + coupling(3, 3)));
    CheckExtractionAndDenseForm(builder);
}

// The block-sparse form of a block-sparse actor equals its dense square on the actor's own
// stored blocks and is zero elsewhere.
template <int B>
void CheckBlockSparseForm(const ActorPseudoMatrix<float>& pseudo, const EigenDense& square) {
    // Alternative 0 of the actor matrix holds 3 x 3 blocks and alternative 1 holds 4 x 4 blocks. B
    // has to match the actor's storage, otherwise std::get throws.
    const auto& view = std::get<B == 3 ? 0 : 1>(pseudo.actorMatrix);
    // The mask is one on each stored block and zero elsewhere. With B = 3 a stored block (1, 0)
    // marks rows 3 to 5 and columns 0 to 2, and the product with it removes coupling entries for
    // which the actor has no block.
    EigenDense mask = EigenDense::Zero(square.rows(), square.cols());
    for (int i = 0; i < view.BlockRows(); ++i)
        for (int k = view._ptr[i]; k < view._ptr[i + 1]; ++k) mask.block(B * i, B * view._idx[k], B, B).setOnes();
    const BlockSparseMatrix<float, B> result = ToBlockSparseMatrix<B, true>(pseudo);
    EXPECT_EQ(std::vector<int>(result._idx.begin(), result._idx.end()), std::vector<int>(view._idx.begin(), view._idx.end()));
    EXPECT_LE((test::DenseOf(result) - square.cwiseProduct(mask)).cwiseAbs().maxCoeff(), 1e-5);
}

TEST(ActorMatrixConversions, BlockSparseFormKeepsTheActorPatternAndDropsTheRest) {
    test::AssertCapture capture;
    const test::IslandBuilder<float> builder = test::DiagonalCouplingIsland<float>(5, true, 0.0);
    const Actors<float> actors(builder);
    // Actors 0 and 1 are stored in 3 x 3 blocks and actor 2 in 4 x 4 blocks, hence the different
    // template arguments.
    CheckBlockSparseForm<3>(actors.Pseudo(0), actors.Square(0));
    CheckBlockSparseForm<3>(actors.Pseudo(1), actors.Square(1));
    CheckBlockSparseForm<4>(actors.Pseudo(2), actors.Square(2));
    EXPECT_TRUE(capture.Messages().empty());
}

TEST(ActorMatrixConversions, WithoutCouplingsTheBlockSparseFormIsTheActorMatrix) {
    test::IslandBuilder<double> builder;
    builder.AddActor(test::RandomSparseDense<double>(24, 24, 7), BlockKind::Bsr4);
    const Actors<double> actors(builder);
    const BlockSparseMatrix<double, 4> result = ToBlockSparseMatrix<4, true>(actors.Pseudo(0));
    const auto& view = std::get<1>(actors.Pseudo(0).actorMatrix);
    EXPECT_EQ(std::vector<int>(result._idx.begin(), result._idx.end()), std::vector<int>(view._idx.begin(), view._idx.end()));
    // Nothing is added to the values, so they must come through bit for bit and need no tolerance.
    EXPECT_EQ(std::vector<double>(result._v.begin(), result._v.end()), std::vector<double>(view._v.begin(), view._v.end()));
}

TEST(ActorMatrixConversions, CouplingsThatCannotBeAddedAreReportedAndAddNothing) {
    // couplings: dense over actors 2 and 3, block-sparse 3 off actor 0's grid, block-sparse 3 with
    // blocks in actor 2's rows
    const test::IslandBuilder<float> builder = test::DiagonalCouplingIsland<float>(8, false, 0.0);
    const Actors<float> actors(builder);
    // The messages are listed in the order in which they are expected, because the whole vector is
    // compared.
    struct Case {
        int actor;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {0, {"Offset of interaction matrix incompatible with offset of block sparse actor matrix"}},
        {1,
         {"Offset of interaction matrix incompatible with offset of block sparse actor matrix"}},
        {2,
         {"Cannot add dense interaction matrix to block sparse actor matrix.",
          "Cannot add block sparse interaction matrix to block sparse actor matrix with different block size."}},
    };
    for (const Case& c : cases) {
        // A new capture for each actor keeps the messages of one conversion out of the next
        // comparison.
        test::AssertCapture capture;
        const ActorPseudoMatrix<float> pseudo = actors.Pseudo(c.actor);
        const EigenDense converted = c.actor < 2 ? test::DenseOf(ToBlockSparseMatrix<3, true>(pseudo))
                                                 : test::DenseOf(ToBlockSparseMatrix<4, true>(pseudo));
        EXPECT_EQ(capture.Messages(), c.messages) << "actor " << c.actor;
        // what is added comes from the addable couplings only: the refused ones change nothing
        EXPECT_EQ(converted.rows(), pseudo.Rows());
    }
    {
        // actor 0 without the refused coupling (rows 10 to 15, the first two of them in actor 0)
        test::AssertCapture capture;
        // The dense square contains the refused coupling, so its share has to be taken out before
        // comparing. Coupling rows 0 and 1 are actor rows 10 and 11, which makes it the top left 2
        // x 2 corner. The matrix is regenerated from its seed, 8 + 17 for island seed 8, and has
        // to stay in step with the island helper.
        EigenDense square = actors.Square(0);
        square.block(10, 10, 2, 2) -= test::SymmetricFromLower(test::RandomSparseDense<float>(6, 6, 8 + 17)).topLeftCorner(2, 2);
        CheckBlockSparseForm<3>(actors.Pseudo(0), square);
    }
    test::AssertCapture capture;
    // Actor 3 has neither block-sparse form, so the result is empty and one message is reported.
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((ToBlockSparseMatrix<3, true>(actors.Pseudo(3)).BlockRows()), 0);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Actor matrix type not supported for conversion to block sparse matrix."});
}

TEST(ActorMatrixConversions, OffDiagonalCouplingInsideAnActorIsReportedByEveryReader) {
    test::IslandBuilder<float> builder;
    builder.AddActor(test::RandomDense<float>(6, 6, 1), BlockKind::Bsr3);
    // The coupling covers rows 0 to 3 and columns 2 to 5. It lies wholly inside the actor's 6 x 6
    // square, but its row and column offsets differ.
    builder.AddCoupling(0, 2, test::RandomDense<float>(4, 4, 2), BlockKind::Dense);
    const Actors<float> actors(builder);
    const ActorPseudoMatrix<float> pseudo = actors.Pseudo(0);
    test::AssertCapture capture;
    std::vector<float> diag(6);
    krylov::ExtractDiagonal<float>(pseudo, Span<float>(diag));
    // The returned blocks are not used; the call is here for its report. The order of the three
    // readers fixes the order of the reports below.
    krylov::GetBlockDiagonal<3>(pseudo, 0, 3);
    const EigenDense dense = test::DenseOf(ToMatrix(pseudo));
    const std::vector<test::AssertReport> reports = capture.Reports();
    // One report per reader. This is an ASSERT because the next lines index the vector.
    ASSERT_EQ(reports.size(), 3u);
    // The expressions differ only in a variable name and so tell the readers apart. They are the
    // literal source text of the assertions, so renaming a variable there changes what is expected
    // here.
    EXPECT_EQ(reports[0].expression, "rOffset == cOffset && GetNumRows(interactionMatrix) == GetNumCols(interactionMatrix)");
    EXPECT_EQ(reports[1].expression, "rOffset == cOffset && GetNumRows(anyMat) == GetNumCols(anyMat)");
    EXPECT_EQ(reports[2].expression, "rOffset == cOffset && GetNumRows(anyMatrix) == GetNumCols(anyMatrix)");
    for (const auto& report : reports) EXPECT_EQ(report.message, "Unsupported interaction matrix layout.");
    // the refused block is left out
    EXPECT_EQ(dense, test::RandomDense<float>(6, 6, 1));
}

}  // namespace actor_matrix_conversions_test
}  // namespace tavik
