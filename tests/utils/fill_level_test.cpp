/*
 * Checks how a matrix pattern grows when it is converted to a fill level, for scalar, block and
 * dense storage. Small matrices go through details::ConvertToFillLevel and come back to be
 * compared, by pattern and by value, with lists worked out in advance. The added entries have to
 * be zero, so the matrix stays the same while its pattern widens. Some outputs are reused between
 * calls, so a conversion must replace what the last one left.
 */
#include <gtest/gtest.h>
#include <tavik_core/utils/sparsity_utils.h>

#include <vector>

#include "support/assert_capture.h"
#include "support/sparse_matrices.h"

namespace tavik {
namespace fill_level_test {

// The columns of every row.
template <typename M>
std::vector<std::vector<int>> Rows(const M& m) {
    std::vector<std::vector<int>> rows;
    // Adding one to r, not subtracting one from the unsigned size, keeps an empty _ptr from
    // wrapping round to a huge row count.
    for (size_t r = 0; r + 1 < m._ptr.size(); ++r) rows.emplace_back(m._idx.data() + m._ptr[r], m._idx.data() + m._ptr[r + 1]);
    return rows;
}

// A tridiagonal n x n matrix with a_ij = 10 i + j + 1.
SparseMatrix<float> Tridiagonal(int n) {
    std::vector<std::vector<std::pair<int, float>>> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 1); ++j) rows[size_t(i)].push_back({j, float(10 * i + j + 1)});
    return test::Csr(n, rows);
}

TEST(ConvertToFillLevel, BandsWidenByOneAtEachLevelWithZerosAtTheFill) {
    const SparseMatrix<float> A = Tridiagonal(5);
    SparseMatrix<float> out;
    details::ConvertToFillLevel(0, A, out);
    EXPECT_EQ(Rows(out), Rows(A));
    EXPECT_EQ(std::vector<float>(out._v.begin(), out._v.end()), std::vector<float>(A._v.begin(), A._v.end()));
    details::ConvertToFillLevel(-1, A.AsConstView(), out);
    EXPECT_EQ(Rows(out), Rows(A));
    details::ConvertToFillLevel(1, A.AsConstView(), out);
    // Row 0 links to column 1 and row 1 to column 2, so row 0 gains column 2 at this level.
    EXPECT_EQ(Rows(out), (std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {1, 2, 3, 4}, {2, 3, 4}}));
    EXPECT_EQ(std::vector<float>(out._v.begin(), out._v.begin() + 3), (std::vector<float>{1, 2, 0}));
    // Rows 0 and 1 hold 3 + 4 entries, so row 2 starts at 7: 10 * 2 + j + 1 for j = 1 to 3,
    // between zeros at columns 0 and 4.
    EXPECT_EQ(std::vector<float>(out._v.begin() + 7, out._v.begin() + 12), (std::vector<float>{0, 22, 23, 24, 0}));
    details::ConvertToFillLevel(2, A, out);
    EXPECT_EQ(Rows(out)[0], (std::vector<int>{0, 1, 2, 3}));
    // no rows, and a diagonal that stays diagonal
    SparseMatrix<float> none;
    details::ConvertToFillLevel(2, SparseMatrix<float>(), none);
    EXPECT_EQ(none.Rows(), 0);
    const SparseMatrix<float> D = test::Csr(3, {{{0, 1}}, {{1, 2}}, {{2, 3}}});
    details::ConvertToFillLevel(3, D, out);
    EXPECT_EQ(Rows(out), Rows(D));
}

TEST(ConvertToFillLevel, BlockTridiagonalGainsZeroBlocksAtDistanceTwo) {
    BlockSparseMatrix<float, 4> A(3, GraphFromRangeOfRanges(std::vector<std::vector<int>>{{0, 1}, {0, 1, 2}, {1, 2}}));
    test::FillRandom(A._v, 3);
    BlockSparseMatrix<float, 4> out;
    details::ConvertToFillLevel(1, A.AsConstView(), out);
    EXPECT_EQ(Rows(out), (std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}));
    const Eigen::MatrixXd expected = test::DenseOf(A);
    EXPECT_EQ(test::DenseOf(out), expected);
}

TEST(ConvertToFillLevel, DenseSupportsLevelZeroOnly) {
    Matrix<float, -1, -1> A;
    A.Resize(2, 2);
    A(0, 0) = 1;
    A(0, 1) = 2;
    A(1, 0) = 3;
    A(1, 1) = 4;
    Matrix<float, -1, -1, krylov::Direction::RowMajor, krylov::Ownership::Owner, 0> out;
    test::AssertCapture asserts;
    details::ConvertToFillLevel(1, A, out);
    EXPECT_EQ(asserts.Messages(), std::vector<std::string>{"Only zero fill-in level is supported for dense matrices."});
    EXPECT_EQ(asserts.Reports()[0].expression, "p == 0");
    // The failed check does not stop the call: the values are still copied, and in row-major order
    // slot 1 is (0, 1) and slot 2 is (1, 0).
    EXPECT_EQ(out.data()[1], 2.0f);
    EXPECT_EQ(out.data()[2], 3.0f);
}

}  // namespace fill_level_test
}  // namespace tavik
