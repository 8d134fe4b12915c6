/*
 * Checks BlockJacobiPrec and the free functions for diagonal extraction, inversion and
 * application. Update reads the diagonal blocks of a matrix and stores their inverses; Solve then
 * multiplies a vector by them, and ConcurrentSolve does so for one row range, so an Update has to
 * come first. Results are compared with a double precision Eigen reference, or exactly where no
 * rounding can differ. Output buffers and spans are often prefilled with a marker value, which
 * separates rows that were written from rows that were left alone.
 */
#include <gtest/gtest.h>
#include <solvers/island_test_support.h>
#include <tavik_core/linear_algebra/krylov/block_jacobi_prec.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "support/assert_capture.h"
#include "support/block_jacobi_reference.h"
#include "support/log_capture.h"

namespace tavik::krylov {
namespace block_jacobi_prec_test {

using test::BlockKind;
using test::EigenDense;
// Non-owning views laid over Eigen memory. They let one buffer serve as input and output, or as
// two overlapping ranges, which the in-place test depends on.
template <typename T>
using In = Matrix<const T, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using Out = Matrix<T, -1, 1, Direction::ColMajor, Ownership::View, 0>;
template <typename T>
using Vec = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// Expected reciprocal of a zero entry when values are inverted without a guard.
constexpr float kInf = std::numeric_limits<float>::infinity();

// out = P^-1 x through Solve, out starting as `fill`
template <typename T, typename Prec>
Vec<T> Apply(const Prec& prec, const Vec<T>& x, T fill = T(0)) {
    // The fill value shows through in rows that Solve does not write, such as the last of seven
    // rows with blocks of three.
    Vec<T> out = Vec<T>::Constant(x.size(), fill);
    prec.Solve(In<T>(x.data(), int(x.size())), Out<T>(out.data(), int(out.size())));
    return out;
}

// the rounding of a 4 x 4 inverse of a block with entries in [-1, 1) shifted by 6 (condition
// below 3) and its product: a few hundred units of the last place at most
template <typename T>
double Tolerance() {
    return std::is_same_v<T, float> ? 2e-5 : 1e-13;
}

// Update from every owning and view form of `kind`, then Solve against blockdiag(A)^-1 x.
template <typename T, int B>
void CheckAgainstEigen(BlockKind kind, uint32_t seed) {
    // 24 is divisible by 1, 3 and 4, so no row is left over for the tested block sizes or for the
    // 3 x 3 and 4 x 4 storage forms.
    const int n = 24;
    const EigenDense A = test::Shifted(test::RandomSparseDense<T>(n, n, seed), 6.0);
    const OwningMatrixVariant<T> owning = test::BlockFromDense<T>(kind, A);
    const Vec<T> x = test::RandomDense<T>(n, 1, seed + 1).template cast<T>();
    const Eigen::VectorXd expected = test::BlockJacobiReference(A, B, x.template cast<double>());
    const auto check = [&](const auto& operand, const char* form) {
        BlockJacobiPrec<T, B> prec;
        prec.Update(operand);
        EXPECT_EQ(isize(prec.InverseBlocks()), n / B) << form;
        const Eigen::VectorXd z = Apply(prec, x).template cast<double>();
        // The bound scales with the largest expected entry, so it does not depend on the size of
        // the random right-hand side.
        EXPECT_LE((z - expected).template lpNorm<Eigen::Infinity>(), Tolerance<T>() * expected.template lpNorm<Eigen::Infinity>())
            << form << " kind " << int(kind) << " B " << B;
    };
    // Visiting the variant instantiates Update for each alternative it can hold, which also proves
    // that those overloads compile. The views in the second visit refer to the owning matrix,
    // which must stay alive until then.
    std::visit([&](const auto& m) { check(m, "owning"); }, owning);
    std::visit([&](const auto& m) { check(m, "view"); }, AsConstView(owning));
}

template <typename T, int B>
void CheckAllKinds() {
    // The kinds get seeds 17, 24, 31 and 38. CheckAgainstEigen uses seed + 1 for the vector, so no
    // seed is used twice within a run.
    uint32_t seed = 10;
    for (BlockKind kind : {BlockKind::Bsr3, BlockKind::Bsr4, BlockKind::Csr, BlockKind::Dense})
        CheckAgainstEigen<T, B>(kind, seed += 7);
}

TEST(BlockJacobiPrec, MatchesTheInvertedBlockDiagonalOfEveryOperandForm) {
    // blocks of 3 taken from 4 x 4 storage straddle the stored blocks
    CheckAllKinds<float, 1>();
    // With 4 x 4 storage, the second block covers rows 3 to 5: row 3 lies in stored block row 0,
    // rows 4 and 5 in block row 1. Entry (3, 4) therefore comes from an off-diagonal stored block,
    // and reading only the stored diagonal blocks would lose it.
    CheckAllKinds<float, 3>();
    CheckAllKinds<float, 4>();
    CheckAllKinds<double, 1>();
    CheckAllKinds<double, 3>();
    CheckAllKinds<double, 4>();
}

// The type follows from the block size alone; these objects have never seen a matrix.
TEST(BlockJacobiPrec, ReportsJacobiForPointAndBlockJacobiForBothBlockSizes) {
    EXPECT_EQ((BlockJacobiPrec<float, 1>().GetType()), PreconditionerType::Jacobi);
    EXPECT_EQ((BlockJacobiPrec<float, 3>().GetType()), PreconditionerType::BlockJacobi);
    EXPECT_EQ((BlockJacobiPrec<float, 4>().GetType()), PreconditionerType::BlockJacobi);
    EXPECT_EQ((BlockJacobiPrec<double, 1>().GetType()), PreconditionerType::Jacobi);
    EXPECT_EQ((BlockJacobiPrec<double, 4>().GetType()), PreconditionerType::BlockJacobi);
}

TEST(BlockJacobiPrec, SevenRowsGiveTwoBlocksAndLeaveTheLastRowOfOutAlone) {
    const EigenDense A = test::Shifted(test::RandomDense<float>(7, 7, 3), 6.0);
    const Matrix<float, -1, -1> dense = test::FromEigen<Matrix<float, -1, -1>>(A);
    BlockJacobiPrec<float, 3> prec;
    prec.Update(dense);
    // 7 / 3 rounds down to two blocks, covering rows 0 to 5. Row 6 belongs to no block, so Solve
    // must leave its marker in place.
    ASSERT_EQ(isize(prec.InverseBlocks()), 2);
    const Vec<float> x = test::RandomDense<float>(7, 1, 4).cast<float>();
    const Vec<float> z = Apply(prec, x, 42.0f);
    EXPECT_EQ(z[6], 42.0f);
    const Eigen::VectorXd expected = test::BlockJacobiReference(A, 3, x.cast<double>());
    EXPECT_LE((z.head(6).cast<double>() - expected.head(6)).lpNorm<Eigen::Infinity>(), 2e-5);
}

TEST(BlockJacobiPrec, ZeroOrNonFiniteDiagonalEntriesCountAsOneWithOneWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rows 1 and 3 hold the two unusable values, a zero and a NaN. Both must be counted in a
    // single warning that names the first of them.
    const Matrix<float, -1, -1> dense =
        test::FromEigen<Matrix<float, -1, -1>>(EigenDense(Eigen::Vector4d(2, 0, 4, nan).asDiagonal()));
    BlockJacobiPrec<float, 1> prec;
    test::LogCapture log;
    prec.Update(dense);
    ASSERT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
    EXPECT_EQ(log.Texts(LogChannel::Warning)[0],
              "Jacobi preconditioner: 2 zero or non-finite diagonal entries (the first in row 1) are taken as 1.\n");
    EXPECT_EQ(prec.InverseBlocks()[1], 1.0f);
    EXPECT_EQ(prec.InverseBlocks()[3], 1.0f);
    // the other rows keep their reciprocals and nothing spreads
    const Vec<float> z = Apply(prec, Vec<float>(Vec<float>::Constant(4, 1.0f)));
    // The reciprocals of 2 and 4 are exact in binary, so no tolerance is needed. A NaN that leaked
    // into another row would fail here as well.
    EXPECT_EQ(z, (Vec<float>(4) << 0.5f, 1.0f, 0.25f, 1.0f).finished());
    // a usable diagonal logs nothing
    prec.Update(test::FromEigen<Matrix<float, -1, -1>>(EigenDense(Eigen::Vector2d(2, 4).asDiagonal())));
    // The capture still holds the earlier warning, so an unchanged count of one means the second
    // Update was silent.
    EXPECT_EQ(log.Texts(LogChannel::Warning).size(), 1u);
}

TEST(BlockJacobiPrec, SingularBlockBecomesZerosAndIsLoggedOnce) {
    // block 1 has rank 2 (two equal rows), determinant exactly 0
    EigenDense A = test::Shifted(test::RandomDense<float>(9, 9, 5), 6.0);
    // Small integers keep the determinant free of rounding, so the logged value is exactly zero
    // and the message can be compared as text.
    A.block(3, 3, 3, 3) << 1, 2, 3, 1, 2, 3, 0, 1, 1;
    const Matrix<float, -1, -1> dense = test::FromEigen<Matrix<float, -1, -1>>(A);
    test::LogCapture log;
    BlockJacobiPrec<float, 3> prec;
    prec.Update(dense);
    const std::vector<std::string> errors = log.Texts(LogChannel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], Format("Matrix is numerically singular (%e)\n", 0.0));
    const Vec<float> x = Vec<float>::Ones(9);
    // Starting from 7 shows that the zeros in rows 3 to 5 were written by Solve and are not left
    // over from the buffer.
    const Vec<float> z = Apply(prec, x, 7.0f);
    EXPECT_EQ(z.segment(3, 3), Vec<float>::Zero(3));
    const Eigen::VectorXd expected = test::BlockJacobiReference(A, 3, x.cast<double>());
    // The singular block must not disturb its neighbours, so the first and last three rows still
    // match the reference.
    EXPECT_LE((z.head(3).cast<double>() - expected.head(3)).lpNorm<Eigen::Infinity>(), 2e-5);
    EXPECT_LE((z.tail(3).cast<double>() - expected.tail(3)).lpNorm<Eigen::Infinity>(), 2e-5);
}

template <typename T, int B>
void CheckInPlaceSolve() {
    const int n = 24;
    const BlockSparseMatrix<T, 4> m = std::get<1>(test::BlockFromDense<T>(BlockKind::Bsr4, test::Shifted(test::RandomSparseDense<T>(n, n, 9), 6.0)));
    BlockJacobiPrec<T, B> prec;
    prec.Update(m);
    const Vec<T> x = test::RandomDense<T>(n, 1, 10).template cast<T>();
    Vec<T> inPlace = x;
    // Each row of a block needs all B inputs of that block, so writing results straight into the
    // shared buffer would corrupt the rows still to be computed.
    prec.Solve(In<T>(inPlace.data(), n), Out<T>(inPlace.data(), n));
    EXPECT_EQ(inPlace, Apply(prec, x)) << "B " << B;
    // Point Jacobi is checked only with identical input and output; the shifted overlap below is
    // limited to real blocks.
    if constexpr (B == 1) return;
    // an input shifted against the output by one block is copied before it is overwritten
    Vec<T> shifted = Vec<T>::Zero(n + B);
    shifted.head(n) = x;
    // Input is [0, n) and output [B, n + B). For B = 3 the result of block 0 lands on rows 3 to 5,
    // which are the input of block 1, so a forward sweep without a copy would feed results back
    // in.
    prec.Solve(In<T>(shifted.data(), n), Out<T>(shifted.data() + B, n));
    EXPECT_EQ(Vec<T>(shifted.tail(n)), Apply(prec, x)) << "B " << B;
}

TEST(BlockJacobiPrec, OneVectorAsInputAndOutputGivesTheSameResult) {
    CheckInPlaceSolve<float, 1>();
    CheckInPlaceSolve<float, 3>();
    CheckInPlaceSolve<float, 4>();
    CheckInPlaceSolve<double, 3>();
    CheckInPlaceSolve<double, 4>();
}

TEST(BlockJacobiPrec, ConcurrentSolveWritesOnlyItsAlignedRange) {
    const int n = 12;
    const EigenDense A = test::Shifted(test::RandomDense<float>(n, n, 11), 6.0);
    const Matrix<float, -1, -1> dense = test::FromEigen<Matrix<float, -1, -1>>(A);
    BlockJacobiPrec<float, 3> prec;
    prec.Update(dense);
    const Vec<float> x = test::RandomDense<float>(n, 1, 12).cast<float>();
    const Vec<float> whole = Apply(prec, x);
    // Generic in the preconditioner so that block and point Jacobi share it. The output starts at
    // 5, which makes a write outside [begin, end) visible.
    const auto solveRange = [&](const auto& p, int begin, int end) {
        Vec<float> out = Vec<float>::Constant(n, 5.0f);
        ParallelWorkerInfo info;
        info.rBegin = begin;
        info.rEnd = end;
        p.ConcurrentSolve(In<float>(x.data(), n), Out<float>(out.data(), n), info);
        return out;
    };
    // [3, 9): blocks 1 and 2, every other row untouched
    const Vec<float> middle = solveRange(prec, 3, 9);
    for (int i = 0; i < n; ++i) EXPECT_EQ(middle[i], i >= 3 && i < 9 ? whole[i] : 5.0f) << i;
    // An empty range on a block boundary is valid and writes nothing.
    EXPECT_EQ(solveRange(prec, 6, 6), Vec<float>::Constant(n, 5.0f));
    {
        // Captures the report so that the deliberate violation can be examined. Both 2 and 8 leave
        // a remainder of 2 when divided by 3, and the call must return without touching the
        // output.
        test::AssertCapture capture;
        EXPECT_EQ(solveRange(prec, 2, 8), Vec<float>::Constant(n, 5.0f));
        ASSERT_EQ(capture.Reports().size(), 1u);
        EXPECT_EQ(capture.Reports()[0].expression, "rowBegin % kPrecBlockSize == 0 && rowEnd % kPrecBlockSize == 0");
        EXPECT_EQ(capture.Reports()[0].message, "The start and end rows must be a multiple of the preconditioner block size");
    }
    // point Jacobi takes any range
    BlockJacobiPrec<float, 1> point;
    point.Update(dense);
    const Vec<float> wholePoint = Apply(point, x);
    // With one row per block every boundary is aligned, so the odd range 2 to 7 gives the same
    // values as the whole solve.
    const Vec<float> odd = solveRange(point, 2, 7);
    for (int i = 0; i < n; ++i) EXPECT_EQ(odd[i], i >= 2 && i < 7 ? wholePoint[i] : 5.0f) << i;
}

TEST(BlockJacobiPrec, RefreshKeepsTheCapacityAndAnEmptyOperandLeavesNoBlocks) {
    const auto dense = [](int n, uint32_t seed) {
        return test::FromEigen<Matrix<float, -1, -1>>(test::Shifted(test::RandomDense<float>(n, n, seed), 6.0));
    };
    BlockJacobiPrec<float, 4> prec;
    prec.Update(dense(16, 1));
    // Sixteen rows need four blocks. The later refresh with eight rows uses two of them and must
    // not give memory back.
    const size_t capacity = prec.Capacity();
    const auto* storage = prec.InverseBlocks().data();
    prec.Update(dense(8, 2));
    EXPECT_EQ(isize(prec.InverseBlocks()), 2);
    EXPECT_EQ(prec.Capacity(), capacity);
    prec.Update(dense(16, 3));
    // The same address after growing back to four blocks shows that the storage was reused and not
    // reallocated.
    EXPECT_EQ(prec.InverseBlocks().data(), storage);
    prec.Update(Matrix<float, -1, -1>());
    EXPECT_TRUE(prec.InverseBlocks().empty());
    Vec<float> empty;
    // Zero-length views over an empty vector must pass through Solve without any access to their
    // data.
    prec.Solve(In<float>(empty.data(), 0), Out<float>(empty.data(), 0));
}

// ---------------------------------------------------------------------------------------------
// the extraction

TEST(DiagonalExtraction, MissingDiagonalBlockReadsZeroAndInvertsToZero) {
    // block row 2 of 3 stores no block in column 2
    EigenDense A = test::Shifted(test::RandomDense<float>(9, 9, 20), 6.0);
    A.block(6, 6, 3, 3).setZero();
    const BlockSparseMatrix<float, 3> m = std::get<0>(test::BlockFromDense<float>(BlockKind::Bsr3, A));
    // The marker -1 distinguishes a zero that was written for the missing block from an entry that
    // was skipped.
    std::vector<float> diag(9, -1.0f);
    ExtractDiagonal<float>(m, Span<float>(diag));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(diag[i], i < 6 ? float(A(i, i)) : 0.0f) << i;
    std::vector<DiagonalBlock<float, 3>> blocks(3);
    ExtractBlockDiagonal<float, 3>(m, Span<DiagonalBlock<float, 3>>(blocks));
    EXPECT_EQ(test::DenseOf(blocks[2]), EigenDense::Zero(3, 3));
    test::LogCapture log;
    // Inverts in place. The zero block counts as singular, so it stays zero and causes the one
    // expected error, while the two regular blocks log nothing.
    BatchedInverse<float, 3>(Span<DiagonalBlock<float, 3>>(blocks));
    EXPECT_EQ(test::DenseOf(blocks[2]), EigenDense::Zero(3, 3));
    EXPECT_EQ(log.Texts(LogChannel::Error), std::vector<std::string>{Format("Matrix is numerically singular (%e)\n", 0.0)});
}

TEST(DiagonalExtraction, MoreBlockRowsThanColumnsWritesOnlyTheSquarePart) {
    // 3 block rows, 2 block columns, unsorted block columns in the last row
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    // The offsets give two blocks to each block row. Block row 1 lists column 1 first, so its
    // diagonal block is the one at position 2, and block row 2 has no diagonal position at all.
    for (int p : {0, 2, 4, 6}) ptr.emplace_back(p);
    for (int c : {0, 1, 1, 0, 1, 0}) idx.emplace_back(c);
    // The 54 values are all different, so picking a wrong block or a wrong entry within it cannot
    // go unnoticed.
    for (int k = 0; k < 6 * 9; ++k) v.emplace_back(float(k + 1));
    const BlockSparseMatrix<float, 3> m(2, std::move(ptr), std::move(idx), std::move(v));
    std::vector<float> diag(9, -1.0f);
    ExtractDiagonal<float>(m, Span<float>(diag));
    const EigenDense dense = test::DenseOf(m);
    // Six columns limit the diagonal to rows 0 to 5; the three entries beyond keep their marker.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(diag[i], i < 6 ? float(dense(i, i)) : -1.0f) << i;
}

TEST(DiagonalExtraction, BlocksOfThreeFromFourByFourStorageAndFewRows) {
    const EigenDense A = test::RandomSparseDense<float>(12, 12, 21);
    const BlockSparseMatrix<float, 4> m = std::get<1>(test::BlockFromDense<float>(BlockKind::Bsr4, A));
    std::vector<DiagonalBlock<float, 3>> blocks(4);
    ExtractBlockDiagonal<float, 3>(m, Span<DiagonalBlock<float, 3>>(blocks));
    // Extraction only copies values, so equality is exact. Block 2 spans rows 6 to 8 and gathers
    // them from stored block rows 1 and 2.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(test::DenseOf(blocks[k]), A.block(3 * k, 3 * k, 3, 3)) << k;
    // fewer rows than B: nothing written
    const Matrix<float, -1, -1> small = test::FromEigen<Matrix<float, -1, -1>>(EigenDense::Ones(2, 2));
    std::vector<DiagonalBlock<float, 3>> untouched(1);
    untouched[0](0, 0) = 9.0f;
    // Two rows hold 2 / 3 = 0 complete blocks, so the supplied block must keep its 9.
    ExtractBlockDiagonal<float, 3>(small, Span<DiagonalBlock<float, 3>>(untouched));
    EXPECT_EQ(untouched[0](0, 0), 9.0f);
}

TEST(DiagonalExtraction, RunTimeBlocksOfEveryFormMatchTheDenseBlock) {
    const EigenDense A = test::RandomSparseDense<double>(24, 24, 22);
    for (BlockKind kind : {BlockKind::Bsr3, BlockKind::Bsr4, BlockKind::Csr, BlockKind::Dense}) {
        const OwningMatrixVariant<double> owning = test::BlockFromDense<double>(kind, A);
        const MatrixViewVariant<double> view = AsConstView(owning);
        // The pairs are start row and size: the whole matrix, a range aligned to neither storage
        // size, one starting on a multiple of 3, one on a multiple of 4, and the last single row.
        for (auto [i, n] : {std::pair{0, 24}, {5, 7}, {3, 4}, {8, 4}, {23, 1}}) {
            EXPECT_EQ(test::DenseOf(GetBlockDiagonal<-1>(view, i, n)), A.block(i, i, n, n)) << int(kind) << " " << i;
            // Only the pair (23, 1) gets here. The result has a fixed size of 3 while the matrix
            // ends after one row, so just the leading n x n corner is compared.
            if (n <= 3) {
                EXPECT_EQ(test::DenseOf(GetBlockDiagonal<3>(view, i, n)).topLeftCorner(n, n), A.block(i, i, n, n));
            }
        }
        // A size of zero yields a block without rows and without storage.
        const DiagonalBlock<double, -1> empty = GetBlockDiagonal<-1>(view, 4, 0);
        EXPECT_EQ(empty.Rows(), 0);
        EXPECT_EQ(empty.data(), nullptr);
    }
}

TEST(DiagonalExtraction, BatchedInverseAndReciprocals) {
    std::vector<DiagonalBlock<double, 4>> blocks(2);
    // Only the diagonal is set, so the expected identity relies on a default-constructed block
    // being zero. The second block stays zero and must come out as zero.
    for (int i = 0; i < 4; ++i) blocks[0](i, i) = 1.0;
    BatchedInverse<double, 4>(Span<DiagonalBlock<double, 4>>(blocks));
    EXPECT_EQ(test::DenseOf(blocks[0]), EigenDense::Identity(4, 4));
    EXPECT_EQ(test::DenseOf(blocks[1]), EigenDense::Zero(4, 4));
    std::vector<float> values = {2.0f, 0.0f, -0.0f, 4.0f};
    // This plain reciprocal has no guard: a zero becomes an infinity that keeps its sign.
    // Replacing unusable entries by one happens in BlockJacobiPrec, as the warning test shows.
    ArrayInverts(Span<float>(values));
    EXPECT_EQ(values, (std::vector<float>{0.5f, kInf, -kInf, 0.25f}));
}

TEST(DiagonalExtraction, ApplyBlockDiagonalLeavesRowsPastTheLastBlock) {
    std::vector<DiagonalBlock<float, 4>> blocks(2);
    // The entries are not symmetric, so a transposed product would be caught. Row 0 of block 0 is
    // 0, -2, -4, -6, which with x = 1, 2, 3, 4 gives -40; such small integers are exact in float.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) blocks[k](i, j) = float(k + i - 2 * j);
    Vec<float> x(10);
    for (int i = 0; i < 10; ++i) x[i] = float(i + 1);
    Vec<float> out = Vec<float>::Constant(10, 3.0f);
    ApplyBlockDiagonal<float, 4>(Span<const DiagonalBlock<float, 4>>(blocks), In<float>(x.data(), 10), Out<float>(out.data(), 10));
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(out.segment(4 * k, 4).cast<double>(), test::DenseOf(blocks[k]) * x.segment(4 * k, 4).cast<double>());
    // Two blocks of four cover rows 0 to 7, so the last two rows keep the fill value.
    EXPECT_EQ(out[8], 3.0f);
    EXPECT_EQ(out[9], 3.0f);
}

}  // namespace block_jacobi_prec_test
}  // namespace tavik::krylov
