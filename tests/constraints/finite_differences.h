#pragma once
// Central finite differences of the constraint kernels' residuals, for checking their Jacobian
// blocks: rigid DoFs are a translation and a left rotation increment exp(ω) ⊗ q built by Eigen.
#include <tavik/quaternion.h>
#include <tavik_core/constraints/constraint_blocks.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>

namespace tavik::finite_differences {

// exp(h e_axis) ⊗ q, from Eigen's angle-axis in double
inline Quaternion RotateLeft(const Quaternion& q, int axis, double h) {
    Eigen::Vector3d e = Eigen::Vector3d::Zero();
    e[axis] = 1;
    const Eigen::Quaterniond inc(Eigen::AngleAxisd(h, e));
    const Eigen::Quaterniond r = inc * Eigen::Quaterniond(q.w, q.x, q.y, q.z);
    return {float(r.x()), float(r.y()), float(r.z()), float(r.w())};
}

// DoF k of a rigid body: translation for k < 3, left rotation increment for 3 <= k < 6
inline TransformRT Perturb(TransformRT T, int k, double h) {
    if (k < 3) T.translation[size_t(k)] += float(h);
    else T.rotation = RotateLeft(T.rotation, k - 3, h);
    return T;
}

using Residual = std::function<ConstraintValue(double h)>;

// (r(h) − r(−h)) / 2h per component, in double from float residuals
inline Eigen::Vector3d Central(const Residual& r, double h) {
    const ConstraintValue plus = r(h);
    const ConstraintValue minus = r(-h);
    Eigen::Vector3d d;
    for (int i = 0; i < 3; ++i) d[i] = (double(plus(i, 0)) - double(minus(i, 0))) / (2 * h);
    return d;
}

// column `col` of J against the central difference of r. With h = 1e-3 the truncation error is
// about h² times the third derivative (rotations of order-one offsets: ~1e-6) and float rounding
// of the residual ~1e-7 / h = 1e-4, so 2e-3 absolute leaves a margin that a wrong sign or a
// missing term (errors of order one) does not fit in.
template <int N>
void ExpectColumn(const ConstraintJacobian<N>& J, int col, const Residual& r, const char* what, double tol = 2e-3) {
    const Eigen::Vector3d d = Central(r, 1e-3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(J(i, col), d[i], tol) << what << ": row " << i << ", column " << col;
}

}  // namespace tavik::finite_differences
