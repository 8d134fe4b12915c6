#pragma once
// Shared pieces of the Jacobian product tests: seeded Jacobians of both forms with their dense
// Eigen forms (the oracle), the four compiled forms of J^T X run on Eigen operands, and the
// bit-exact check of the block-diagonal J^T X (the checks against references in double are
// compiled optimized).
#include <gtest/gtest.h>
#include <tavik_core/utils/variant_jacobian.h>

#include <Eigen/Dense>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "support/jacobian_product_references.h"
#include "support/sparse_matrices.h"

namespace tavik::test::variant_jacobian {

using test::ExpectBlockSandwichNear;
using test::ExpectTransposeProductNear;
using test::ExpectDenseSandwichNear;

using krylov::Direction;
using ColMatrix = Matrix<float, -1, -1, Direction::ColMajor>;
using RowMatrix = Matrix<float, -1, -1, Direction::RowMajor>;
using Vector = Matrix<float, -1, 1, Direction::ColMajor>;

// A Jacobian of `rows` rows and values in [-1, 1): block-diagonal (3 columns stored) or dense.
inline VariantJacobian RandomJacobian(bool blockDiagonal, int rows, int cols, uint32_t seed) {
    VariantJacobian J(blockDiagonal, rows, blockDiagonal ? 3 : cols);
    const EigenDense values = RandomDense<float>(rows, blockDiagonal ? 3 : cols, seed);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < values.cols(); ++j) {
            if (blockDiagonal) J.BlockDiag()(i, j) = float(values(i, j));
            else J.Dense()(i, j) = float(values(i, j));
        }
    return J;
}

// The stored matrix: rows x cols (dense) or rows x 3 (the blocks one under the other).
inline EigenDense Stored(const VariantJacobian& J) {
    return J.IsBlockDiagonal() ? DenseOf(J.BlockDiag()) : DenseOf(J.Dense());
}

// The represented matrix, Rows() x Cols().
inline EigenDense Represented(const VariantJacobian& J) {
    if (!J.IsBlockDiagonal()) return DenseOf(J.Dense());
    const EigenDense blocks = Stored(J);
    EigenDense d = EigenDense::Zero(J.Rows(), J.Cols());
    for (int i = 0; i + 3 <= J.Rows(); i += 3) d.block(i, i, 3, 3) = blocks.block(i, 0, 3, 3);
    return d;
}

// The compiled forms of J^T X: a vector stored; row-major X into a column-major output added
// or stored; row-major X into a row-major output stored.
enum class Form { VectorStore, ColMajorAdd, ColMajorStore, RowMajorStore };
struct FormCase {
    Form form;
    const char* name;
    bool accumulate;
};
inline constexpr FormCase kForms[] = {{Form::VectorStore, "vector, stored", false},
                                      {Form::ColMajorAdd, "column-major output, added", true},
                                      {Form::ColMajorStore, "column-major output, stored", false},
                                      {Form::RowMajorStore, "row-major output, stored", false}};

// The output of J^T X in `form`, the output holding Y0 before.
inline EigenDense RunTransposeMultiply(const VariantJacobian& J, Form form, const EigenDense& X, const EigenDense& Y0) {
    constexpr Direction C = Direction::ColMajor, R = Direction::RowMajor;
    switch (form) {
        case Form::VectorStore: {
            const Vector x = FromEigen<Vector>(X);
            Vector y = FromEigen<Vector>(Y0);
            J.TransposeMultiply<false, 1, C, C, 0, 0>(x.AsConstView(), y.AsView());
            return DenseOf(y);
        }
        case Form::ColMajorAdd:
        case Form::ColMajorStore: {
            const RowMatrix x = FromEigen<RowMatrix>(X);
            ColMatrix y = FromEigen<ColMatrix>(Y0);
            if (form == Form::ColMajorAdd) J.TransposeMultiply<true, -1, R, C, 0, 0>(x.AsConstView(), y.AsView());
            else J.TransposeMultiply<false, -1, R, C, 0, 0>(x.AsConstView(), y.AsView());
            return DenseOf(y);
        }
        case Form::RowMajorStore: {
            const RowMatrix x = FromEigen<RowMatrix>(X);
            RowMatrix y = FromEigen<RowMatrix>(Y0);
            J.TransposeMultiply<false, -1, R, R, 0, 0>(x.AsConstView(), y.AsView());
            return DenseOf(y);
        }
    }
    return {};
}

// Every element of a block-diagonal J^T X as the stated order gives it, bit for bit:
// ((J_i(0, r) x_0) + J_i(1, r) x_1) + J_i(2, r) x_2 fused from 0, then added to Y0 or stored.
inline void ExpectBlockOrder(const EigenDense& Y, const EigenDense& blocks, const EigenDense& X, const EigenDense& Y0,
                             bool accumulate) {
    for (int i = 0; i + 3 <= blocks.rows(); i += 3)
        for (int j = 0; j < X.cols(); ++j)
            for (int r = 0; r < 3; ++r) {
                float s = std::fma(float(blocks(i, r)), float(X(i, j)), 0.0f);
                s = std::fma(float(blocks(i + 1, r)), float(X(i + 1, j)), s);
                s = std::fma(float(blocks(i + 2, r)), float(X(i + 2, j)), s);
                const float expected = accumulate ? float(Y0(i + r, j)) + s : s;
                ASSERT_EQ(float(Y(i + r, j)), expected) << "(" << i + r << ", " << j << ")";
            }
}

// A copy of H's pattern with values in [-1, 1) from `seed`: an output of J^T H J.
inline BlockSparseMatrix<float, 3> SamePatternRandom(const BlockSparseMatrix<float, 3>& H, uint32_t seed) {
    BlockSparseMatrix<float, 3> out = H;
    FillRandom(out._v, seed);
    return out;
}

}  // namespace tavik::test::variant_jacobian
