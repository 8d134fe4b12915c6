/*
 * Expands block-sparse, compressed-row and dense matrices with ToMatrix and checks size, entries
 * and storage of the result. Small matrices are compared with values written out by hand, random
 * ones with the test support's own conversion, DenseOf. The last test goes through the variants,
 * where the stored alternative decides which conversion runs.
 */
#include <gtest/gtest.h>
#include <tavik_core/linear_algebra/block_sparse_matrix.h>
#include <tavik_core/linear_algebra/matrix_operations.h>

#include <vector>

#include "support/sparse_matrices.h"

namespace tavik {
namespace sparse_to_dense_test {

using krylov::Direction;
using krylov::Ownership;
using Rows = std::vector<std::vector<int>>;
using test::DenseOf;

TEST(ToMatrixTest, BlockSparseFormsGiveTheirDenseEntries) {
    // one block at (1, 0) of a 2 x 2 block matrix: only rows 3-5, columns 0-2 are set
    BlockSparseMatrix<float, 3> one(2, GraphFromRangeOfRanges(Rows{{}, {0}}));
    // The values of a block run along its rows: _v[5] is 6 and belongs to row 1, column 2 of the
    // block, which is (4, 2) of the dense matrix, where 3 * 1 + 2 + 1 = 6.
    for (int p = 0; p < 9; ++p) one._v[p] = float(p + 1);
    const Matrix<float, -1, -1> d = ToMatrix(one.AsConstView());
    ASSERT_EQ(d.Rows(), 6);
    ASSERT_EQ(d.Cols(), 6);
    test::EigenDense expected = test::EigenDense::Zero(6, 6);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) expected(3 + r, c) = 3 * r + c + 1;
    EXPECT_EQ(DenseOf(d), expected);

    // A single block row with four block columns gives 4 x 16 scalars, so swapped dimensions would
    // show. One of the four blocks is absent and must read as zeros.
    const BlockSparseMatrix<float, 4> wide = test::RandomBlockSparse<float, 4>(1, 4, {3}, 2);
    const Matrix<float, -1, -1> w = ToMatrix(wide.AsConstView());
    EXPECT_EQ(w.Rows(), 4);
    EXPECT_EQ(w.Cols(), 16);
    EXPECT_EQ(DenseOf(w), DenseOf(wide));

    // The lengths include 0 and 5, an empty block row and a completely filled one.
    const BlockSparseMatrix<float, 3> random = test::RandomBlockSparse<float, 3>(7, 5, {0, 2, 5, 1}, 3);
    EXPECT_EQ(DenseOf(ToMatrix(random.AsConstView())), DenseOf(random));

    // no offsets: 0 rows, B x block columns, no storage
    const BlockSparseMatrix<float, 4> none(3, Graph<int, int, DynamicArray>());
    const Matrix<float, -1, -1> empty = ToMatrix(none.AsConstView());
    EXPECT_EQ(empty.Rows(), 0);
    EXPECT_EQ(empty.Cols(), 12);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(ToMatrixTest, CompressedRowsStoreTheirValues) {
    DynamicArray<int> ptr, idx;
    DynamicArray<float> v;
    // The repeated offset 1 makes row 1 empty, so the second value belongs to row 2.
    ptr = std::vector<int>{0, 1, 1, 2};
    idx = std::vector<int>{0, 2};
    v = std::vector<float>{1.5f, -2.0f};
    const SparseMatrix<float> m(3, std::move(ptr), std::move(idx), std::move(v));
    const Matrix<float, -1, -1> d = ToMatrix(m.AsConstView());
    test::EigenDense expected = test::EigenDense::Zero(3, 3);
    expected(0, 0) = 1.5;
    expected(2, 2) = -2.0;
    EXPECT_EQ(DenseOf(d), expected);

    // rows of every length around the four-entry steps
    const SparseMatrix<float> random = test::RandomCsr<float>(20, 13, {0, 1, 3, 4, 5, 8, 9, 13}, 4);
    EXPECT_EQ(DenseOf(ToMatrix(random.AsConstView())), DenseOf(random));

    // a repeated column keeps the later value
    DynamicArray<int> p2, i2;
    DynamicArray<float> v2;
    p2 = std::vector<int>{0, 2};
    i2 = std::vector<int>{1, 1};
    v2 = std::vector<float>{4.0f, 5.0f};
    const SparseMatrix<float> repeated(2, std::move(p2), std::move(i2), std::move(v2));
    EXPECT_EQ(ToMatrix(repeated.AsConstView())(0, 1), 5.0f);
}

TEST(ToMatrixTest, TheVariantDispatchesEveryForm) {
    // Only the first three elements are assigned and looped over. The dense form is checked
    // separately below, through a view variant built in place.
    OwningMatrixVariant<float> forms[4];
    forms[0] = test::RandomBlockSparse<float, 3>(3, 3, {1, 2}, 5);
    forms[1] = test::RandomBlockSparse<float, 4>(2, 3, {2}, 6);
    forms[2] = test::RandomCsr<float>(5, 4, {2, 0, 3}, 7);
    // a dense view with a leading dimension of its own
    std::vector<float> storage(5 * 3);
    for (int p = 0; p < 15; ++p) storage[p] = float(p);
    // Columns start 5 elements apart but have 4 rows, so elements 4, 9 and 14 are padding. Entry
    // (1, 2) is element 2 * 5 + 1 = 11.
    const Matrix<float const, -1, -1, Direction::ColMajor, Ownership::View, -1> strided(storage.data(), 4, 3, 5);
    const test::EigenDense expected[4] = {DenseOf(std::get<0>(forms[0])),
                                          DenseOf(std::get<1>(forms[1])),
                                          DenseOf(std::get<2>(forms[2])), DenseOf(strided)};
    for (int index = 0; index < 3; ++index) EXPECT_EQ(DenseOf(ToMatrix(AsConstView<float>(forms[index]))), expected[index]);

    Matrix<float, -1, -1> copy;
    // The dense alternative below is given a pointer and two sizes but no leading dimension, so
    // the strided values first go into a matrix of their own.
    copy = strided;
    const Matrix<float, -1, -1> dense = ToMatrix(MatrixViewVariant<float>(std::in_place_index<3>, copy.data(), 4, 3));
    EXPECT_EQ(DenseOf(dense), expected[3]);
    // The result must have storage of its own, even when the source is already dense.
    EXPECT_NE(dense.data(), copy.data());
}

}  // namespace sparse_to_dense_test
}  // namespace tavik
