#pragma once
// Preconditioned MINRES in single precision: solves A x = b for a symmetric, possibly indefinite
// operator with a symmetric positive definite preconditioner P. The preconditioned Lanczos
// process builds the basis, one Givens rotation per iteration keeps its tridiagonal matrix
// triangular, and x moves every iteration along a three-term recurrence of directions; the
// residual norm (in the P^-1 norm) is carried by the rotations and never recomputed. The
// operator enters through OperatorProduct<Op> (operator_product.h).
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/operator_product.h>
#include <tavik_core/linear_algebra/krylov/stopping_criterion.h>
#include <tavik_core/linear_algebra/krylov/vector_kernels.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tavik::krylov {

// Runs at most min(n, maxIter) iterations from the x given. The criterion copy judges the
// estimate |eta| against beta0 = sqrt(b . P^-1 b); its bin, when present, receives (z, A z) of
// every iteration. Results:
// - b = 0 (or n = 0): x zeroed, {0, 0, 0, true}; an exact guess: {0, 0, 0, true}, x untouched;
// - b . P^-1 b or r0 . P^-1 r0 not positive and finite for a non-zero vector: "Preconditioner
//   does not seem to be SPD. P-dot product: %e" (Warning, verbosity Warning and up) and
//   {0, 0, 0, false}, x untouched;
// - a stop at the initial test: {0, beta1, beta1 / beta0, verdict}, x untouched;
// - a stop in iteration i: {i, |eta|, |eta| / beta0, verdict}, x moved through iteration i;
// - the next Lanczos vector vanishing (the space closed): a last step and {i, ..., verdict};
// - P not positive on the next Lanczos vector in iteration i: the warning and {i - 1, last
//   estimate, ..., false}, x moved through iteration i - 1;
// - the limit reached: {limit + 1, last estimate, ..., false}.
// An operator that is not square of x's and b's length is a failed check and returns the zero
// status.
template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus MinRes(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion status,
                          VerbosityLevel verbosity, Dot dot, Factory factory);

// ---------------------------------------------------------------------------------------------

namespace details {

inline bool IsPositiveFinite(float v) { return v > 0 && std::isfinite(v); }

inline void WarnPreconditionerNotSpd(VerbosityLevel verbosity, float pDot) {
    if (verbosity >= VerbosityLevel::Warning)
        TAVIK_LOG(LogChannel::Warning, "Preconditioner does not seem to be SPD. P-dot product: %e", double(pDot));
}

// next = (r z - (eps r) prev2) - (delta r) prev1, the direction update of MINRES.
inline void MinResDirection(float* next, float r, const float* z, float epsR, const float* prev2, float deltaR,
                            const float* prev1, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        const auto t = Fnma(Splat<W>(epsR), Lanes<W>::LoadUnaligned(prev2 + i),
                            Splat<W>(r) * Lanes<W>::LoadUnaligned(z + i));
        Fnma(Splat<W>(deltaR), Lanes<W>::LoadUnaligned(prev1 + i), t).StoreUnaligned(next + i);
    });
}

// next = p - alpha v - beta prev, each element fma(-beta, prev, fma(-alpha, v, p)).
inline void LanczosStep(float* next, const float* p, float alpha, const float* v, float beta, const float* prev, int n) {
    ForEachBlock(n, [=]<int W>(int i) {
        const auto t = Fnma(Splat<W>(alpha), Lanes<W>::LoadUnaligned(v + i), Lanes<W>::LoadUnaligned(p + i));
        Fnma(Splat<W>(beta), Lanes<W>::LoadUnaligned(prev + i), t).StoreUnaligned(next + i);
    });
}

}  // namespace details

template <typename Op, typename Rhs, typename Sol, typename Prec, typename Dot, typename Criterion, typename Factory>
LinearSolverStatus MinRes(const Op& A, const Rhs& b, Sol& x, const Prec& prec, int32_t maxIter, Criterion status,
                          VerbosityLevel verbosity, Dot dot, Factory) {
    using namespace details;
    using Product = OperatorProduct<Op>;
    using Vector = Matrix<float, -1, 1, Direction::ColMajor, Ownership::Owner, 0>;

    const int n = x.Rows();
    const bool sizesAgree = Product::Rows(A) == n && Product::Cols(A) == n && b.Rows() == n;
    TAVIK_ASSERT(sizesAgree, "Operator (%d x %d), right-hand side (%d) and solution (%d) sizes differ.",
                 Product::Rows(A), Product::Cols(A), b.Rows(), n);
    if (!sizesAgree) return LinearSolverStatus{};
    const int32_t limit = std::min(n, maxIter);

    Vector z;
    z.Resize(n);
    prec(b, z);
    const float beta0Sq = dot(b, z);
    if (!IsPositiveFinite(beta0Sq)) {
        if (dot(b, b) == 0) {
            if (n > 0) std::memset(x.data(), 0, sizeof(float) * size_t(n));
            return LinearSolverStatus{0, 0.0, 0.0, true};
        }
        WarnPreconditionerNotSpd(verbosity, beta0Sq);
        return LinearSolverStatus{};
    }
    status.Initialize(std::sqrt(beta0Sq) * std::sqrt(beta0Sq));

    Vector p, v;
    p.Resize(n);
    v.Resize(n);
    if (dot(x, x) != 0) {
        Product::Apply(A, x, p);
        Copy(v.data(), b.data(), n);
        Subtract(v.data(), p.data(), n);
        prec(v, z);
    } else {
        Copy(v.data(), b.data(), n);
    }
    const float beta1Sq = dot(v, z);
    if (!IsPositiveFinite(beta1Sq)) {
        if (dot.Norm(v) == 0) return LinearSolverStatus{0, 0.0, 0.0, true};
        WarnPreconditionerNotSpd(verbosity, beta1Sq);
        return LinearSolverStatus{};
    }
    float beta = std::sqrt(beta1Sq);
    IterationStatus verdict = status.CheckStatus(0, beta, z, p);
    if (verdict != IterationStatus::Continue) return status.Report(0, verdict != IterationStatus::Diverged);
    Scale(z.data(), 1.0f / beta, z.data(), n);
    Scale(v.data(), 1.0f / beta, v.data(), n);

    Vector vPrev, vNext, zNext, wPrev, w, wNext;
    vPrev.Resize(n);
    vNext.Resize(n);
    zNext.Resize(n);
    wPrev.Resize(n);
    w.Resize(n);
    wNext.Resize(n);
    if (n > 0) {
        std::memset(vPrev.data(), 0, sizeof(float) * size_t(n));
        std::memset(wPrev.data(), 0, sizeof(float) * size_t(n));
        std::memset(w.data(), 0, sizeof(float) * size_t(n));
    }
    float eta = beta, c = 1, cPrev = 1, s = 0, sPrev = 0;

    for (int32_t i = 1; i <= limit; ++i) {
        Product::Apply(A, z, p);
        const float alpha = dot(z, p);
        LanczosStep(vNext.data(), p.data(), alpha, v.data(), beta, vPrev.data(), n);
        prec(vNext, zNext);
        const float delta = dot(vNext, zNext);
        const float gamma0 = std::fma(c, alpha, -((cPrev * s) * beta));
        const float gamma2 = std::fma(beta, cPrev * c, s * alpha);
        const float gamma3 = sPrev * beta;
        if (!IsPositiveFinite(delta)) {
            if (std::isfinite(delta) && !(dot.Norm(vNext) > 0)) {
                // the Lanczos process closed: the current space holds the solution
                float estimate = eta;
                if (gamma0 != 0) {
                    const float r = 1.0f / std::abs(gamma0);
                    MinResDirection(wNext.data(), r, z.data(), gamma3 * r, wPrev.data(), gamma2 * r, w.data(), n);
                    AddScaled(x.data(), (r * gamma0) * eta, wNext.data(), n);
                    estimate = 0;
                }
                verdict = status.CheckStatus(i, std::abs(estimate), z, p);
                return status.Report(i, verdict == IterationStatus::ConvergedAbsolute ||
                                            verdict == IterationStatus::ConvergedRelative);
            }
            WarnPreconditionerNotSpd(verbosity, delta);
            return status.Report(i - 1, false);
        }
        const float betaNext = std::sqrt(delta);
        const float gamma1 = std::sqrt(std::fma(gamma0, gamma0, delta));
        const float r = 1.0f / gamma1;
        const float cNext = r * gamma0, sNext = r * betaNext;
        MinResDirection(wNext.data(), r, z.data(), gamma3 * r, wPrev.data(), gamma2 * r, w.data(), n);
        AddScaled(x.data(), cNext * eta, wNext.data(), n);
        eta = eta * -sNext;
        verdict = status.CheckStatus(i, std::abs(eta), z, p);
        if (verdict != IterationStatus::Continue) return status.Report(i, verdict != IterationStatus::Diverged);
        const float q = 1.0f / betaNext;
        Scale(zNext.data(), q, zNext.data(), n);
        Scale(vNext.data(), q, vNext.data(), n);
        std::swap(vPrev, v);
        std::swap(v, vNext);
        std::swap(wPrev, w);
        std::swap(w, wNext);
        std::swap(z, zNext);
        cPrev = c;
        c = cNext;
        sPrev = s;
        s = sNext;
        beta = betaNext;
    }
    return status.Report(limit + 1, false);
}

}  // namespace tavik::krylov
