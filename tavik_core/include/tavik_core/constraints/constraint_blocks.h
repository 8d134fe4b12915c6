#pragma once
// The outputs of the constraint kernels: a three-component residual and 3 x N Jacobian blocks,
// stored inline. Rigid-body columns are translation then rotation increment (applied on the left,
// in the world frame: q <- exp(ω) ⊗ q).
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/mat3_ops.h>

namespace tavik {

using ConstraintValue = Matrix<float, 3, 1, krylov::Direction::ColMajor, krylov::Ownership::Owner>;
template <int N>
using ConstraintJacobian = Matrix<float, 3, N, krylov::Direction::RowMajor, krylov::Ownership::Owner>;

namespace constraint_detail {

template <int N>
void SetZero(ConstraintJacobian<N>& J) {
    for (int k = 0; k < 3 * N; ++k) J.data()[k] = 0.0f;
}

// columns col .. col + 2 of J = s·b
template <int N>
void SetBlock(ConstraintJacobian<N>& J, int col, const mat3::Mat3& b, float s = 1.0f) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) J(i, col + j) = s * b[i][j];
}

inline void SetValue(ConstraintValue& r, const mat3::Vec3& v) {
    for (int i = 0; i < 3; ++i) r(i, 0) = v[size_t(i)];
}

}  // namespace constraint_detail

}  // namespace tavik
