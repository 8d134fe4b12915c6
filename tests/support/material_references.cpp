#include "support/material_references.h"
#include "support/eigen_kernels.h"

#include <Eigen/Dense>

#include <cmath>

namespace tavik::test {

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;

Matrix3d ToEigen(const Matrix3& F) {
    Matrix3d M;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M(i, j) = F[3 * i + j];
    return M;
}

// F = U diag(sigma) V^T with U, V rotations; sigma2 carries det F's sign. From the eigenvectors
// of F^T F: u_k = F v_k / sigma_k for the two largest, u2 = u0 x u1, sigma2 = u2 . F v2 (the
// references only see F of rank three or two)
void SignedSvd(const Matrix3d& F, Matrix3d& U, Vector3d& sigma, Matrix3d& V) {
    Eigen::SelfAdjointEigenSolver<Matrix3d> solver(F.transpose() * F);
    for (int k = 0; k < 3; ++k) V.col(k) = solver.eigenvectors().col(2 - k);
    if (V.determinant() < 0) V.col(2) *= -1.0;
    for (int k = 0; k < 2; ++k) {
        const Vector3d w = F * V.col(k);
        sigma(k) = w.norm();
        U.col(k) = w / sigma(k);
    }
    U.col(2) = U.col(0).cross(U.col(1));
    sigma(2) = U.col(2).dot(F * V.col(2));
}

double StableNeoHookean(double lambda, double mu, const Matrix3d& F) {
    const double muP = 4.0 / 3.0 * mu;
    const double lambdaP = lambda + 5.0 / 6.0 * mu;
    const double alpha = 1.0 + 0.75 * muP / lambdaP;
    const double IC = F.squaredNorm();
    const double J = F.determinant();
    return 0.5 * muP * (IC - 3.0) + 0.5 * lambdaP * (J - alpha) * (J - alpha) - 0.5 * muP * std::log(1.0 + IC);
}

double ActiveFibre(const ReferenceMaterial& m, const Matrix3d& F) {
    const Vector3d a(m.fibre[0], m.fibre[1], m.fibre[2]);
    Matrix3d U, V;
    Vector3d sigma;
    SignedSvd(F, U, sigma, V);
    const double I4 = a.dot(V * sigma.asDiagonal() * V.transpose() * a);
    const double s = I4 > 0 ? 1.0 : (I4 < 0 ? -1.0 : 0.0);
    const double d = (F * a).norm() - s * m.length;
    return 0.5 * m.alpha * d * d;
}

}  // namespace

double ReferenceEnergy(const ReferenceMaterial& m, const Matrix3& values) {
    const Matrix3d F = ToEigen(values);
    const Matrix3d I = Matrix3d::Identity();
    switch (m.model) {
        case ReferenceModel::StableNeoHookean:
            return StableNeoHookean(m.lambda, m.mu, F);
        case ReferenceModel::StVenantKirchhoff: {
            const Matrix3d E = 0.5 * (F.transpose() * F - I);
            return 0.5 * m.lambda * E.trace() * E.trace() + m.mu * E.squaredNorm();
        }
        case ReferenceModel::LinearElastic: {
            const Matrix3d e = 0.5 * (F + F.transpose()) - I;
            return 0.5 * m.lambda * e.trace() * e.trace() + m.mu * e.squaredNorm();
        }
        case ReferenceModel::Arap: {
            Matrix3d U, V;
            Vector3d sigma;
            SignedSvd(F, U, sigma, V);
            return 0.5 * m.k * (F - U * V.transpose()).squaredNorm();
        }
        case ReferenceModel::ActiveFibre:
            return ActiveFibre(m, F);
        case ReferenceModel::ActiveNeoHookean:
            return StableNeoHookean(m.lambda, m.mu, F) + ActiveFibre(m, F);
        case ReferenceModel::ShapeTargetingArap: {
            const auto& S = m.shapeTarget;
            Matrix3d A;
            A << 1.0 + S[0], S[1], S[2], S[1], 1.0 + S[3], S[4], S[2], S[4], 1.0 + S[5];
            Matrix3d U, V;
            Vector3d sigma;
            SignedSvd(F * A, U, sigma, V);
            return 0.5 * m.k * (F - U * V.transpose() * A).squaredNorm();
        }
    }
    return 0.0;
}

Matrix3 ReferenceStress(const ReferenceMaterial& material, const Matrix3& F) {
    // h = 1e-6: rounding of psi (1e-16 relative) over h stays far below the tests' tolerances
    constexpr double h = 1e-6;
    Matrix3 P{};
    for (int p = 0; p < 9; ++p) {
        Matrix3 plus = F, minus = F;
        plus[p] += h;
        minus[p] -= h;
        P[p] = (ReferenceEnergy(material, plus) - ReferenceEnergy(material, minus)) / (2.0 * h);
    }
    return P;
}

Matrix9 ReferenceStressDerivative(const ReferenceMaterial& material, const Matrix3& F) {
    // a wider step for the second difference: the stress's own error (about 1e-10 of psi's scale
    // over 1e-6) divided by h stays below 1e-6 of the scale, the truncation h^2 likewise
    constexpr double h = 1e-4;
    Matrix9 H{};
    for (int q = 0; q < 9; ++q) {
        Matrix3 plus = F, minus = F;
        plus[q] += h;
        minus[q] -= h;
        const Matrix3 Pp = ReferenceStress(material, plus);
        const Matrix3 Pm = ReferenceStress(material, minus);
        for (int p = 0; p < 9; ++p) H[9 * p + q] = (Pp[p] - Pm[p]) / (2.0 * h);
    }
    return H;
}

std::array<double, 9> SymmetricEigenvalues9(const std::array<float, 81>& H) {
    Eigen::Matrix<double, 9, 9> M;
    for (int p = 0; p < 9; ++p)
        for (int q = 0; q < 9; ++q) M(p, q) = 0.5 * (double(H[9 * p + q]) + double(H[9 * q + p]));
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> solver(M, Eigen::EigenvaluesOnly);
    std::array<double, 9> values;
    for (int k = 0; k < 9; ++k) values[k] = solver.eigenvalues()(k);
    return values;
}

}  // namespace tavik::test
