#pragma once
// What the derivative-map tests share: dense Jacobians read back from slices, central
// differences of point functions, and slices filled with recognisable junk.
#include <Eigen/Dense>
#include <tavik/quaternion.h>
#include <tavik_core/contact/contact_jac.h>
#include <tavik_core/contact/dmap/dmap.h>

#include <functional>
#include <vector>

namespace tavik::dmap_test_helpers {

// Contact i's 3 x numDofs Jacobian: value column e adds into the column its DoF row names.
inline Eigen::MatrixXd DenseContactJacobian(const ContactJac& jac, int i, int numDofs) {
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(3, numDofs);
    const float* block = jac.data.valueStorage.data() + (jac.sharedValues ? 0 : 3 * size_t(i) * size_t(jac.numValueCols));
    const int* row = jac.data.dofStorage.data() + (jac.sharedDofs ? 0 : size_t(i) * size_t(jac.numDofs));
    for (int e = 0; e < jac.numValueCols; ++e)
        for (int r = 0; r < 3; ++r) J(r, row[e]) += double(block[3 * e + r]);
    return J;
}

// The stacked Jacobian (3 rows per contact) of the contacts of a slice.
inline Eigen::MatrixXd DenseJacobian(const ContactJac& jac, int numDofs) {
    Eigen::MatrixXd J(3 * jac.numContacts, numDofs);
    for (int i = 0; i < jac.numContacts; ++i) J.middleRows(3 * i, 3) = DenseContactJacobian(jac, i, numDofs);
    return J;
}

using PointFunction = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

// (f(u + h e_k) − f(u − h e_k)) / 2h per column k.
inline Eigen::MatrixXd CentralDifferences(const PointFunction& f, const Eigen::VectorXd& u, double h) {
    const Eigen::VectorXd f0 = f(u);
    Eigen::MatrixXd J(f0.size(), u.size());
    for (int k = 0; k < u.size(); ++k) {
        Eigen::VectorXd plus = u, minus = u;
        plus[k] += h;
        minus[k] -= h;
        J.col(k) = (f(plus) - f(minus)) / (2 * h);
    }
    return J;
}

// A slice holding a sentinel content that a test can recognise afterwards.
inline void FillSentinel(ContactJac& jac) {
    jac.Resize(false, false, 2, 2, 1);
    for (float& v : jac.data.valueStorage) v = 42.0f;
    for (int& d : jac.data.dofStorage) d = 4242;
}

inline bool IsSentinel(const ContactJac& jac) {
    if (jac.numContacts != 1 || jac.numValueCols != 2 || jac.numDofs != 2 || jac.sharedDofs || jac.sharedValues)
        return false;
    for (float v : jac.data.valueStorage)
        if (v != 42.0f) return false;
    for (int d : jac.data.dofStorage)
        if (d != 4242) return false;
    return true;
}

// The rotation matrix of a unit quaternion, in double.
inline Eigen::Matrix3d RotationMatrix(const Quaternion& q) {
    return Eigen::Quaterniond(double(q.w), double(q.x), double(q.y), double(q.z)).normalized().toRotationMatrix();
}

// A to-collider Jacobian with the rows of M.
inline dmap::ToColliderJac ToCollider(const Eigen::Matrix3d& M) {
    dmap::ToColliderJac S;
    for (int r = 0; r < 3; ++r) S[size_t(r)] = Simd<float, 4>::Set(float(M(r, 0)), float(M(r, 1)), float(M(r, 2)), 0.0f);
    return S;
}

inline Eigen::Matrix3d ToEigen(const dmap::ToColliderJac& S) {
    Eigen::Matrix3d M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M(r, c) = double(S[size_t(r)][c]);
    return M;
}

}  // namespace tavik::dmap_test_helpers
