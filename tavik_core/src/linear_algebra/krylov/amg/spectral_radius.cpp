// The Lanczos estimate of the largest eigenvalue of the block-Jacobi-preconditioned operator.
#include <tavik_core/linear_algebra/krylov/amg/spectral_radius.h>
#include <tavik_core/linear_algebra/krylov/eigen_decomposition.h>
#include <tavik_core/utils/log.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace tavik::krylov::details {

namespace {

// Both comparisons are false for NaN and the second is false for infinity, so one test rejects
// zero, negatives, NaN and infinity before a value is used as a divisor or returned.
template <typename Scalar>
bool PositiveFinite(Scalar v) {
    return v > Scalar(0) && v <= std::numeric_limits<Scalar>::max();
}

// sum_i a_i b_i in four interleaved partial sums
template <typename Scalar>
Scalar Dot(const Scalar* a, const Scalar* b, int n) {
    // The grouping of the sums depends only on n. With n = 10, two rounds cover entries 0 to 7,
    // then entries 8 and 9 both go into s[0].
    Scalar s[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) s[k] = std::fma(a[i + k], b[i + k], s[k]);
    for (; i < n; ++i) s[0] = std::fma(a[i], b[i], s[0]);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// z = M^-1 r block by block
template <typename Scalar>
void ApplyInverseBlocks(const BlockJacobiPrec<Scalar, 3>& Minv, const Scalar* r, Scalar* z) {
    const auto blocks = Minv.InverseBlocks();
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto& D = blocks[b];
        const Scalar* rb = r + 3 * b;
        // z must not overlap r: row 1 still reads rb[0] after row 0 has written z[3 * b].
        for (int i = 0; i < 3; ++i) z[3 * b + i] = D(i, 0) * rb[0] + D(i, 1) * rb[1] + D(i, 2) * rb[2];
    }
}

// Zero stands for "no estimate": a successful run returns a strictly positive value, so the caller
// can tell the two apart even when the warning channel is off.
template <typename Scalar>
Scalar Fail(const char* message) {
    if (IsLogChannelEnabled(LogChannel::Warning)) Log(LogChannel::Warning, message, __FILE__, __LINE__, true);
    return Scalar(0);
}

}  // namespace

// Runs preconditioned conjugate gradients from a pseudo-random residual and keeps only the step
// lengths alpha and the direction factors beta. These define a small symmetric tridiagonal matrix
// T, the Lanczos projection of M^-1 A, whose largest eigenvalue is the estimate. In exact
// arithmetic, with A and M symmetric positive definite, it does not exceed the true largest
// eigenvalue and approaches it as iterations are added.
template <typename Scalar, typename M>
Scalar EstimateSpectralRadius(const M& A, const BlockJacobiPrec<Scalar, 3>& Minv, int maxIterations) {
    using Vector = Matrix<Scalar, -1, 1, Direction::ColMajor, Ownership::View, 0>;
    using ConstVector = Matrix<const Scalar, -1, 1, Direction::ColMajor, Ownership::View, 0>;
    if (maxIterations < 1) return Scalar(0);
    const int n = 3 * A.BlockRows();
    // One allocation holds the four work vectors r, z, p and q back to back, n entries each. It
    // starts uninitialised, so each vector has to be filled before it is read.
    std::unique_ptr<Scalar[]> buffer(new Scalar[4 * static_cast<size_t>(n)]);
    Scalar* r = buffer.get();
    Scalar* z = r + n;
    Scalar* p = z + n;
    Scalar* q = p + n;
    DynamicArray<Scalar> alpha, beta;
    alpha.reserve(static_cast<size_t>(maxIterations));
    if (maxIterations > 1) beta.reserve(static_cast<size_t>(maxIterations) - 1);

    // xorshift32 from the fixed seed; entries in [-1, 1]
    const Scalar c = Scalar(2.0 / 4294967295.0);
    // The constant seed gives the same start vector for a given n on every call, which keeps the
    // estimate repeatable. The state must not be zero, because xorshift would then stay at zero.
    uint32_t s = 0x9E3779B9u;
    for (int i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        r[i] = std::fma(Scalar(s), c, Scalar(-1));
    }
    ApplyInverseBlocks(Minv, r, z);
    const Scalar rho0 = Dot(r, z, n);
    // With no block rows the dot product is zero, so an empty operator also ends here and returns
    // 0.
    if (!PositiveFinite(rho0))
        return Fail<Scalar>("Could not estimate the largest eigenvalue when building AMG (non-positive initial r^T z).");
    std::copy(z, z + n, p);
    // The threshold is relative to the starting value, so scaling the operator does not change
    // when the loop stops. For float, 64 epsilon is about 7.6e-6.
    const Scalar tau = Scalar(64) * std::numeric_limits<Scalar>::epsilon() * rho0;
    Scalar rho = rho0;
    // The loop leaves by break or by a failure return. The break comes after alpha is stored and
    // before beta is, so k alphas always go with k - 1 betas.
    for (int i = 0;; ++i) {
        A.ApplyToRange(ConstVector(p, n), Vector(q, n), 0, n);
        const Scalar delta = Dot(p, q, n);
        if (!PositiveFinite(delta))
            return Fail<Scalar>(
                "Could not estimate the largest eigenvalue when building AMG (non-positive or non-finite p^T A p).");
        const Scalar a = rho / delta;
        alpha.emplace_back(a);
        // Only the residual is advanced; the solution vector of the usual method is not needed for
        // T.
        for (int k = 0; k < n; ++k) r[k] = std::fma(-a, q[k], r[k]);
        ApplyInverseBlocks(Minv, r, z);
        const Scalar rhoNext = Dot(r, z, n);
        // NaN has to be caught first, since it would pass both threshold comparisons below as
        // false and carry on into beta.
        if (!std::isfinite(rhoNext))
            return Fail<Scalar>(
                "Could not estimate the largest eigenvalue when building AMG (non-finite updated r^T z).");
        // A value between -tau and 0 is taken as rounding error: it passes this test and ends the
        // loop normally.
        if (rhoNext < -tau)
            return Fail<Scalar>(
                "Could not estimate the largest eigenvalue when building AMG (materially negative updated r^T z).");
        // stop when the residual vanished to rounding level or the budget is spent
        if (rhoNext <= tau || i + 1 == maxIterations) break;
        // Here rhoNext is above tau, so beta is not negative and its square root below is real.
        const Scalar b = rhoNext / rho;
        beta.emplace_back(b);
        for (int k = 0; k < n; ++k) p[k] = std::fma(b, p[k], z[k]);
        rho = rhoNext;
    }

    // T: 1 / alpha_j + beta_(j-1) / alpha_(j-1) on the diagonal, sqrt(beta_(j-1)) / alpha_(j-1) beside it
    const int k = static_cast<int>(alpha.size());
    Matrix<Scalar, -1, -1, Direction::ColMajor, Ownership::Owner, 0> T;
    T.Resize(k, k);
    T.SetZero();
    // Row 0 has no preceding beta. For alpha = {0.5, 0.25} and beta = {0.25}, the diagonal is 2
    // and 4 + 0.25 / 0.5 = 4.5, the off-diagonal is 0.5 / 0.5 = 1, and the largest eigenvalue is
    // about 4.85.
    T(0, 0) = Scalar(1) / alpha[0];
    for (int j = 1; j < k; ++j) {
        T(j, j) = Scalar(1) / alpha[static_cast<size_t>(j)] + beta[static_cast<size_t>(j) - 1] / alpha[static_cast<size_t>(j) - 1];
        T(j - 1, j) = T(j, j - 1) = std::sqrt(beta[static_cast<size_t>(j) - 1]) / alpha[static_cast<size_t>(j) - 1];
    }
    EigenVectors<Scalar> vectors;
    EigenValues<Scalar> values;
    SelfAdjointEigenDecomposition(EigenInput<Scalar>(T.data(), k, k), vectors, values);
    // Taking the last entry relies on the eigenvalues being in ascending order. k is at least 1,
    // because the loop stores an alpha before it can break.
    const Scalar lambdaMax = values(k - 1);
    if (!PositiveFinite(lambdaMax))
        return Fail<Scalar>("Could not estimate a positive finite largest eigenvalue for AMG relaxation factor.");
    return lambdaMax;
}

template float EstimateSpectralRadius(const BlockSparseMatrix<float, 3>&, const BlockJacobiPrec<float, 3>&, int);
template float EstimateSpectralRadius(const BlockSparseMatrixView<float const, 3>&, const BlockJacobiPrec<float, 3>&,
                                      int);
template double EstimateSpectralRadius(const BlockSparseMatrix<double, 3>&, const BlockJacobiPrec<double, 3>&, int);
template double EstimateSpectralRadius(const BlockSparseMatrixView<double const, 3>&,
                                       const BlockJacobiPrec<double, 3>&, int);

}  // namespace tavik::krylov::details
