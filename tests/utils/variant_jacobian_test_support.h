#pragma once
// Shared pieces of the Jacobian product tests: seeded Jacobians of both forms with their dense
// Eigen forms (the oracle), the four compiled forms of J^T X run on Eigen operands, and the
// checks of J^T X and J^T H J against references in double.
#include <gtest/gtest.h>
#include <tavik_core/utils/variant_jacobian.h>

#include <Eigen/Dense>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "support/sparse_matrices.h"

namespace tavik::test::variant_jacobian {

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

// Y within rounding of J^T X (+ Y0 when accumulating): the sum [J^T I] [X; Y0] of K + 1 terms
// per element, bounded as any dot product of that length.
inline void ExpectTransposeProductNear(const EigenDense& Y, const EigenDense& J, const EigenDense& X,
                                       const EigenDense& Y0, bool accumulate) {
    const int n = int(J.cols());
    EigenDense A = EigenDense::Zero(n, J.rows() + n);
    A.leftCols(J.rows()) = J.transpose();
    if (accumulate) A.rightCols(n).setIdentity();
    // no comma initializer: on an empty matrix it offsets a null pointer
    EigenDense stacked(X.rows() + Y0.rows(), X.cols());
    if (stacked.size() > 0) {
        stacked.topRows(X.rows()) = X;
        stacked.bottomRows(Y0.rows()) = Y0;
    }
    ExpectProductNear(Y, A, stacked, FLT_EPSILON);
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

// The stored blocks of a block-diagonal J^T H J, block (i, c) within rounding of
// J_i^T H_ic J_c (+ its value before): two chains of three terms and the addition, bounded by
// 10 eps times the sum of magnitudes.
inline void ExpectBlockSandwichNear(const BlockSparseMatrix<float, 3>& out, const BlockSparseMatrix<float, 3>& H,
                                    const EigenDense& blocks, const BlockSparseMatrix<float, 3>& before,
                                    bool accumulate) {
    for (int i = 0; i < H.BlockRows(); ++i)
        for (int k = 0; k < H._ptr[i + 1] - H._ptr[i]; ++k) {
            const int c = H._idx[H._ptr[i] + k];
            Eigen::Matrix3d h, h0;
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s) {
                    h(r, s) = H._v[H.ValueIndex(i, k, r, s)];
                    h0(r, s) = accumulate ? before._v[before.ValueIndex(i, k, r, s)] : 0.0;
                }
            const Eigen::Matrix3d Ji = blocks.block(3 * i, 0, 3, 3), Jc = blocks.block(3 * c, 0, 3, 3);
            const Eigen::Matrix3d exact = h0 + Ji.transpose() * h * Jc;
            const Eigen::Matrix3d magnitude = h0.cwiseAbs() + Ji.cwiseAbs().transpose() * h.cwiseAbs() * Jc.cwiseAbs();
            for (int r = 0; r < 3; ++r)
                for (int s = 0; s < 3; ++s)
                    ASSERT_NEAR(out._v[out.ValueIndex(i, k, r, s)], exact(r, s), 10 * FLT_EPSILON * magnitude(r, s))
                        << "block (" << i << ", " << c << "), entry (" << r << ", " << s << ")";
        }
}

// Output of a dense J^T H J (+ Y0) within rounding: H J with at most 3 w terms per element (w
// the longest block row), then J^T (H J) with K terms, bounded by those counts times the sum of
// magnitudes |J|^T |H| |J| (+ |Y0|).
inline void ExpectDenseSandwichNear(const EigenDense& Y, const EigenDense& J, const EigenDense& H,
                                    const EigenDense& Y0, bool accumulate, int widestRow) {
    const EigenDense added = accumulate ? Y0 : EigenDense::Zero(Y0.rows(), Y0.cols());
    const EigenDense exact = J.transpose() * H * J + added;
    const EigenDense magnitude = J.cwiseAbs().transpose() * H.cwiseAbs() * J.cwiseAbs() + added.cwiseAbs();
    const double terms = 3.0 * widestRow + double(J.rows()) + 3.0;
    ASSERT_EQ(Y.rows(), exact.rows());
    ASSERT_EQ(Y.cols(), exact.cols());
    for (int i = 0; i < exact.rows(); ++i)
        for (int j = 0; j < exact.cols(); ++j)
            ASSERT_NEAR(Y(i, j), exact(i, j), terms * FLT_EPSILON * magnitude(i, j)) << "(" << i << ", " << j << ")";
}

// A copy of H's pattern with values in [-1, 1) from `seed`: an output of J^T H J.
inline BlockSparseMatrix<float, 3> SamePatternRandom(const BlockSparseMatrix<float, 3>& H, uint32_t seed) {
    BlockSparseMatrix<float, 3> out = H;
    FillRandom(out._v, seed);
    return out;
}

}  // namespace tavik::test::variant_jacobian
