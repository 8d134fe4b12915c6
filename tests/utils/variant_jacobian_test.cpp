/*
 * Checks VariantJacobian in its block-diagonal and dense forms: storage, copies and moves, the
 * product J^T X and the sandwich J^T H J. Numeric tests draw random inputs from a running seed,
 * run the float code in storing and adding mode, and compare with Eigen. Stored gives the values
 * as they are held, Represented the full matrix they stand for; the two differ for the
 * block-diagonal form, which holds three columns but acts as a square matrix. Misuse tests place
 * an AssertCapture before the bad call, so that execution goes on past the failed check and the
 * untouched output can be verified.
 */
#include <tavik_core/utils/variant_jacobian.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "support/assert_capture.h"
#include "utils/variant_jacobian_test_support.h"

namespace tavik {
namespace variant_jacobian_test {

using namespace test::variant_jacobian;
using test::AssertCapture;
using test::DenseOf;
using test::EigenDense;
using test::FromEigen;
using test::RandomDense;

// Both forms, J^T X for every compiled form against Eigen, without a task scheduler. Column
// counts 1 to 3 take the written-out blocks, 4 and more the row-block kernels.
struct ProductCase {
    bool blockDiagonal;
    // The block-diagonal cases leave cols at 0, because that form is square and its column count
    // follows from the rows: 6 rows give 6 columns.
    int rows, cols;
};
// 381, 384 and 387 rows are 127, 128 and 129 blocks of three rows, on both sides of 128 blocks.
// The dense 0 x 4 case has output rows but nothing to sum, so storing must write zeros and adding
// must keep the old values.
const ProductCase kProductCases[] = {
    {true, 0, 0},    {true, 3, 0},     {true, 6, 0},     {true, 381, 0}, {true, 384, 0}, {true, 387, 0},
    {false, 0, 0},   {false, 0, 4},    {false, 3, 0},    {false, 3, 1},  {false, 12, 5}, {false, 96, 17},
    {false, 300, 40}};
const int kColumnCounts[] = {0, 1, 2, 3, 4, 9, 33};

// Runs every compiled form with every column count it accepts. The seeds for X and Y0 are offsets
// from the caller's seed, which moves on by 10 per case so that cases do not share their random
// data.
void CheckTransposeMultiply(const VariantJacobian& J, uint32_t seed) {
    const EigenDense represented = Represented(J);
    for (const FormCase& form : kForms) {
        for (int c : kColumnCounts) {
            // The vector form takes a single column; the other forms run with one column too.
            if (form.form == Form::VectorStore && c != 1) continue;
            SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(c) + " columns");
            const EigenDense X = RandomDense<float>(J.Rows(), c, seed + 1);
            // The output starts with random values: adding must keep them in the sum, and storing
            // must leave no trace of them.
            const EigenDense Y0 = RandomDense<float>(J.Cols(), c, seed + 2);
            const EigenDense Y = RunTransposeMultiply(J, form.form, X, Y0);
            ExpectTransposeProductNear(Y, represented, X, Y0, form.accumulate);
            // The block-diagonal form is held to a fixed order of operations as well as to a
            // tolerance. This check takes the compact three-column values, where the one above
            // takes the full square matrix.
            if (J.IsBlockDiagonal()) ExpectBlockOrder(Y, Stored(J), X, Y0, form.accumulate);
        }
    }
}

TEST(VariantJacobian, TransposeMultiplyMatchesEigen) {
    uint32_t seed = 10;
    for (const ProductCase& p : kProductCases) {
        SCOPED_TRACE((p.blockDiagonal ? "block-diagonal " : "dense ") + std::to_string(p.rows) + " x " +
                     std::to_string(p.cols));
        CheckTransposeMultiply(RandomJacobian(p.blockDiagonal, p.rows, p.cols, seed), seed);
        seed += 10;
    }
}

TEST(VariantJacobian, StorageOfBothForms) {
    // Three stored columns, yet Cols() answers 12: each 3 x 3 block sits on the diagonal of a 12 x
    // 12 matrix. New storage starts at zero in both forms.
    const VariantJacobian blocks(true, 12, 3);
    EXPECT_TRUE(blocks.IsBlockDiagonal());
    EXPECT_EQ(blocks.Rows(), 12);
    EXPECT_EQ(blocks.Cols(), 12);  // square
    EXPECT_EQ(DenseOf(blocks.BlockDiag()), EigenDense::Zero(12, 3));

    const VariantJacobian dense(false, 12, 5);
    EXPECT_FALSE(dense.IsBlockDiagonal());
    EXPECT_EQ(dense.Rows(), 12);
    EXPECT_EQ(dense.Cols(), 5);
    EXPECT_EQ(DenseOf(dense.Dense()), EigenDense::Zero(12, 5));

    // A default-constructed Jacobian is the dense form with no rows and no columns.
    const VariantJacobian empty;
    EXPECT_FALSE(empty.IsBlockDiagonal());
    EXPECT_EQ(empty.Rows(), 0);
    EXPECT_EQ(empty.Cols(), 0);
}

TEST(VariantJacobian, CopiesKeepTheFormAndMovesHandTheStorageOver) {
    for (bool blockDiagonal : {true, false}) {
        VariantJacobian J = RandomJacobian(blockDiagonal, 9, 4, 3);
        const EigenDense values = Stored(J);
        VariantJacobian copy = J;
        EXPECT_EQ(copy.IsBlockDiagonal(), blockDiagonal);
        EXPECT_EQ(Stored(copy), values);
        // the copy has storage of its own
        if (blockDiagonal) copy.BlockDiag()(0, 0) = 5.0f;
        else copy.Dense()(0, 0) = 5.0f;
        EXPECT_EQ(Stored(J), values);

        // The address is read before the move, as J may not hold the buffer afterwards. Finding
        // the same address in the new object shows that the storage was handed over and not
        // copied.
        const float* storage = blockDiagonal ? J.BlockDiag().data() : J.Dense().data();
        const VariantJacobian moved = std::move(J);
        EXPECT_EQ(moved.IsBlockDiagonal(), blockDiagonal);
        EXPECT_EQ(blockDiagonal ? moved.BlockDiag().data() : moved.Dense().data(), storage);
        EXPECT_EQ(Stored(moved), values);
    }
}

TEST(VariantJacobian, MisuseIsReported) {
    {
        // The capture has to exist before the constructor runs, since the column check fails
        // inside it.
        AssertCapture capture;
        const VariantJacobian J(true, 6, 4);
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Block diagonal Jacobian must have 3 columns"});
        // the form still holds 3 x 3 blocks
        EXPECT_EQ(J.Cols(), 6);
        EXPECT_EQ(J.BlockDiag().Cols(), 3);
    }
    {
        // past the report, the other alternative is not handed out
        AssertCapture capture;
        VariantJacobian dense(false, 6, 2);
        const VariantJacobian blocks(true, 6, 3);
        // The recorded check does not stop the call, so it goes on to the variant access, which
        // throws because the other alternative is held.
        EXPECT_THROW(dense.BlockDiag(), std::bad_variant_access);
        EXPECT_THROW(blocks.Dense(), std::bad_variant_access);
        EXPECT_EQ(capture.Messages(),
                  (std::vector<std::string>{"Jacobian must be block-diag", "Jacobian must be dense"}));
    }
}

// A failed size check reports and leaves the output as it was.
TEST(VariantJacobian, TransposeMultiplyRefusesOtherSizes) {
    // The Jacobian below is 12 x 4, so the input needs 12 rows, the output 4 rows, and both the
    // same column count. Each case breaks just one of these, which is why exactly one report is
    // expected.
    const struct {
        int inputRows, outputRows, inputCols, outputCols;
        const char* expression;
    } cases[] = {
        {9, 4, 2, 2, "input.Rows() == Rows()"},
        {12, 5, 2, 2, "output.Rows() == Cols()"},
        {12, 4, 2, 3, "output.Cols() == input.Cols()"},
    };
    const VariantJacobian J = RandomJacobian(false, 12, 4, 7);
    for (const auto& c : cases) {
        const EigenDense X = RandomDense<float>(c.inputRows, c.inputCols, 1);
        const EigenDense Y0 = RandomDense<float>(c.outputRows, c.outputCols, 2);
        const RowMatrix x = FromEigen<RowMatrix>(X);
        ColMatrix y = FromEigen<ColMatrix>(Y0);
        AssertCapture capture;
        J.TransposeMultiply<false, -1, Direction::RowMajor, Direction::ColMajor, 0, 0>(x.AsConstView(), y.AsView());
        // A fatal check, because the lines after it index the first report.
        ASSERT_EQ(capture.Reports().size(), 1u) << c.expression;
        EXPECT_EQ(capture.Reports()[0].expression, c.expression);
        EXPECT_EQ(capture.Reports()[0].message, "Sizes don't match");
        // The call is in storing mode, so any work done past the failed check would have replaced
        // these random values.
        EXPECT_EQ(DenseOf(y), Y0);
    }
}

// Block rows of every length class: empty, one block (written out), two and more (row-block
// kernels), and one past the 100 blocks whose strip fits the stack scratch.
const std::vector<int> kBlockRowLengths = {0, 1, 2, 3, 8, 17};

// With a block-diagonal J, block (i, j) of the result is J_i^T H_ij J_j, so it depends on one
// block of H alone and the output has the same pattern as H.
TEST(VariantJacobian, BlockDiagonalSandwichMatchesEigen) {
    const struct {
        int nodes;
        // The 130-node case makes room for a block row of 120 blocks, past the 100 whose strip
        // fits the stack scratch; the shared length list ends at 17.
        std::vector<int> lengths;
    } cases[] = {{0, {0}}, {1, {1}}, {2, {2}}, {40, kBlockRowLengths}, {130, {0, 120, 1, 2}}};
    uint32_t seed = 100;
    for (const auto& c : cases) {
        const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(c.nodes, c.nodes, c.lengths, seed);
        const VariantJacobian J = RandomJacobian(true, 3 * c.nodes, 3, seed + 1);
        // The output must already hold the blocks of H, or the call is refused. Its random values
        // show whether storing overwrites them and adding keeps them.
        const BlockSparseMatrix<float, 3> before = SamePatternRandom(H, seed + 2);
        for (bool accumulate : {false, true}) {
            SCOPED_TRACE(std::to_string(c.nodes) + " nodes" + (accumulate ? ", added" : ", stored"));
            BlockSparseMatrix<float, 3> out = before;
            if (accumulate) J.FrontTransposeAndBackMultiply<true>(H.AsConstView(), out);
            else J.FrontTransposeAndBackMultiply<false>(H.AsConstView(), out);
            ExpectBlockSandwichNear(out, H, Stored(J), before, accumulate);
            // Only small cases are expanded to dense matrices: 40 nodes make 120 x 120, and 130
            // would make 390 x 390.
            if (c.nodes <= 40) {
                // nothing outside the pattern: the whole product against the dense one
                const EigenDense Jd = Represented(J);
                const EigenDense added = accumulate ? DenseOf(before) : EigenDense::Zero(Jd.cols(), Jd.cols());
                const EigenDense exact = Jd.transpose() * DenseOf(H) * Jd + added;
                // Every coefficient must lie within 1e-4, including those outside the pattern,
                // where the exact product is zero. With 0 nodes there are no coefficients and the
                // check holds.
                EXPECT_TRUE(((DenseOf(out) - exact).cwiseAbs().array() < 1e-4).all());
            }
        }
        seed += 10;
    }
}

TEST(VariantJacobian, SandwichWithoutBlocksLeavesTheOutputAlone) {
    const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(4, 4, {0}, 1);
    // Makes sure that H really has no blocks, as otherwise the test would pass through the
    // ordinary path.
    ASSERT_EQ(H.NumNonZeroBlocks(), 0);
    const VariantJacobian J = RandomJacobian(true, 12, 3, 2);
    BlockSparseMatrix<float, 3> out = H;
    J.FrontTransposeAndBackMultiply<false>(H.AsConstView(), out);
    EXPECT_EQ(out.NumNonZeroBlocks(), 0);
}

TEST(VariantJacobian, DenseSandwichMatchesEigen) {
    // The edges are 0 nodes with 3 columns, a 3 x 3 output with nothing to sum, and 4 nodes with 0
    // columns, an empty output.
    const struct {
        int nodes, cols;
        std::vector<int> lengths;
    } cases[] = {{0, 3, {0}}, {1, 1, {1}}, {4, 0, {1, 2}}, {7, 5, {0, 1, 3}}, {60, 12, kBlockRowLengths}};
    uint32_t seed = 200;
    for (const auto& c : cases) {
        const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(c.nodes, c.nodes, c.lengths, seed);
        const VariantJacobian J = RandomJacobian(false, 3 * c.nodes, c.cols, seed + 1);
        const EigenDense Y0 = RandomDense<float>(c.cols, c.cols, seed + 2);
        for (bool accumulate : {false, true}) {
            SCOPED_TRACE(std::to_string(c.nodes) + " nodes, " + std::to_string(c.cols) + " columns" +
                         (accumulate ? ", added" : ", stored"));
            // The scratch starts at 9 so that leftovers show. Even in adding mode only y is
            // accumulated; H J must replace whatever the scratch held.
            RowMatrix HJ = FromEigen<RowMatrix>(EigenDense::Constant(J.Rows(), J.Cols(), 9.0));
            ColMatrix y = FromEigen<ColMatrix>(Y0);
            if (accumulate) J.FrontTransposeAndBackMultiply<true>(H.AsConstView(), HJ.AsView(), y.AsView());
            else J.FrontTransposeAndBackMultiply<false>(H.AsConstView(), HJ.AsView(), y.AsView());
            ExpectDenseSandwichNear(DenseOf(y), Represented(J), H, Y0, accumulate);
            // the scratch holds H J
            test::ExpectProductNear(DenseOf(HJ), DenseOf(H), Represented(J), FLT_EPSILON);
        }
        seed += 10;
    }
}

TEST(VariantJacobian, SandwichRefusesTheOtherFormOtherSizesAndOtherPatterns) {
    const BlockSparseMatrix<float, 3> H = test::RandomBlockSparse<float, 3>(4, 4, {1, 2}, 3);
    // Same 12 x 12 size as H but with the block row lengths swapped, so only the comparison of
    // patterns can tell them apart.
    const BlockSparseMatrix<float, 3> other = test::RandomBlockSparse<float, 3>(4, 4, {2, 1}, 4);
    const BlockSparseMatrix<float, 3> small = test::RandomBlockSparse<float, 3>(3, 3, {1, 2}, 5);
    const VariantJacobian blocks = RandomJacobian(true, 12, 3, 6);
    // A dense 12 x 12 Jacobian has the same Rows() and Cols() as the block-diagonal one, so only
    // the check of the form can refuse it.
    const VariantJacobian square = RandomJacobian(false, 12, 12, 7);
    const VariantJacobian dense = RandomJacobian(false, 12, 5, 8);
    const std::string sizes = "Inconsistent sizes.";
    const struct {
        const VariantJacobian* J;
        const BlockSparseMatrix<float, 3>* input;
        const BlockSparseMatrix<float, 3>* output;
        // Expected reports in order. A 9 x 9 input and a 9 x 9 output each fail against the 12-row
        // Jacobian, giving two; with only the output small there is one.
        std::vector<std::string> messages;
    } blockCases[] = {
        {&square, &H, &H, {"This overload can only be used for block diagonal jacobians"}},
        {&blocks, &small, &small, {sizes, sizes}},
        {&blocks, &H, &small, {sizes}},
        {&blocks, &H, &other, {"The output must store the blocks of the input."}},
    };
    for (const auto& c : blockCases) {
        BlockSparseMatrix<float, 3> out = *c.output;
        AssertCapture capture;
        c.J->FrontTransposeAndBackMultiply<false>(c.input->AsConstView(), out);
        EXPECT_EQ(capture.Messages(), c.messages);
        // Compared exactly with the matrix that out was copied from, since a refused call must not
        // write to it.
        EXPECT_EQ(DenseOf(out), DenseOf(*c.output)) << c.messages.back();
    }

    const struct {
        const VariantJacobian* J;
        // The dense Jacobian is 12 x 5, so it needs a 12 x 5 scratch and a 5 x 5 output; the last
        // two cases break one each. The block-diagonal case has fitting 12 x 12 sizes, which
        // leaves only its form to refuse.
        int scratchRows, scratchCols, outputSize;
        const char* message;
    } denseCases[] = {
        {&blocks, 12, 12, 12, "This overload can only be used for dense jacobians"},
        {&dense, 12, 4, 5, "Inconsistent sizes."},
        {&dense, 12, 5, 4, "Inconsistent sizes."},
    };
    for (const auto& c : denseCases) {
        RowMatrix HJ = FromEigen<RowMatrix>(EigenDense::Constant(c.scratchRows, c.scratchCols, 9.0));
        const EigenDense before = RandomDense<float>(c.outputSize, c.outputSize, 9);
        ColMatrix y = FromEigen<ColMatrix>(before);
        AssertCapture capture;
        c.J->FrontTransposeAndBackMultiply<true>(H.AsConstView(), HJ.AsView(), y.AsView());
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(DenseOf(y), before) << c.message;
        // The scratch must still be all 9, so the checks have to come before H J is written, not
        // just before y is updated.
        EXPECT_EQ(DenseOf(HJ), EigenDense::Constant(c.scratchRows, c.scratchCols, 9.0)) << c.message;
    }
}

}  // namespace variant_jacobian_test
}  // namespace tavik
