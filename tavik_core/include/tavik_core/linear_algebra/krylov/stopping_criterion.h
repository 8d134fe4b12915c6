#pragma once
// Stopping criteria of the Krylov solvers. A criterion fixes, once per solve, a squared
// reference norm and a squared convergence and divergence bound from it, then judges the
// squared norm of each residual the solver hands it. The conjugate gradient's three criteria
// differ in which norm it measures, picked by the criterion's kNorm.
#include <tavik/solver_enums.h>
#include <tavik_core/linear_algebra/krylov/linear_solver_status.h>
#include <tavik_core/linear_algebra/krylov/recycling_bin.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace tavik::krylov {

// Verdict of a stopping test.
enum class IterationStatus : uint8_t {
    Continue = 0,
    ConvergedAbsolute = 1,  // within the convergence bound and within absTol
    ConvergedRelative = 2,  // within the convergence bound only
    Diverged = 3,           // not finite, above the divergence bound, or below -convTolSq
};

namespace details {

// Tolerances, bounds and the arithmetic shared by the three criteria; all single precision,
// squared norms only.
template <typename Scalar>
struct SquaredNormCriterion {
    Scalar absTol = 0;     // absolute tolerance on the criterion's norm; set by the caller
    Scalar relTol = 0;     // tolerance relative to the reference norm; set by the caller
    Scalar relDivTol = 0;  // divergence factor relative to the reference norm; set by the caller
    Scalar refNormSq = 0;  // squared reference norm (of the right-hand side)
    Scalar normSq = 0;     // squared norm judged last; 0 after a slightly negative one
    Scalar convTolSq = 0;  // max(absTol^2, relTol^2 refNormSq)
    Scalar divTolSq = 0;   // relDivTol^2 refNormSq
    int32_t reserved = 0;  // unused by the solvers, kept zero

    SquaredNormCriterion() = default;
    SquaredNormCriterion(Scalar absTol_, Scalar relTol_, Scalar relDivTol_)
        : absTol(absTol_), relTol(relTol_), relDivTol(relDivTol_) {}

    // Stores the squared reference and derives both bounds from it for the rest of the solve.
    void Initialize(Scalar refNormSq_) {
        refNormSq = refNormSq_;
        divTolSq = relDivTol * (relDivTol * refNormSq);
        const Scalar rel = relTol * (relTol * refNormSq);
        const Scalar abs = absTol * absTol;
        // a NaN rel fails the comparison and is taken
        convTolSq = rel <= abs ? abs : rel;
    }

    // Stores `value` as normSq and judges it.
    IterationStatus Judge(Scalar value) {
        normSq = value;
        if (!std::isfinite(value)) return IterationStatus::Diverged;
        if (value > divTolSq) return IterationStatus::Diverged;
        if (value < -convTolSq) return IterationStatus::Diverged;
        // a slightly negative r . z (indefinite preconditioner) counts as zero
        if (value < 0) {
            normSq = 0;
            value = 0;
        }
        if (value <= convTolSq)
            return value <= absTol * absTol ? IterationStatus::ConvergedAbsolute : IterationStatus::ConvergedRelative;
        return IterationStatus::Continue;
    }

    // The status of a solve that ends now after `iterations`: the figures come from the last
    // judged norm, square roots taken in single precision.
    LinearSolverStatus Report(int32_t iterations, bool converged) const {
        const double relResNorm = refNormSq == 0 ? 0.0 : double(std::sqrt(normSq / refNormSq));
        return {iterations, double(std::sqrt(normSq)), relResNorm, converged};
    }
};

// The two L2 criteria: the shared arithmetic plus an optional recycling bin that receives one
// (direction, image) pair per iteration.
template <typename Scalar>
struct RecyclingSquaredNormCriterion : SquaredNormCriterion<Scalar> {
    std::optional<RecyclingBin<Scalar>> _container;  // engaged by the caller, filled by CheckStatus

    using SquaredNormCriterion<Scalar>::SquaredNormCriterion;

    // Offers (p, Ap) to the bin when iteration >= 1 and a bin is present, then judges value.
    template <typename P, typename AP>
    IterationStatus CheckStatus(int32_t iteration, Scalar value, const P& p, const AP& Ap) {
        if (iteration >= 1 && _container.has_value()) _container->Insert(p, Ap);
        return this->Judge(value);
    }
};

}  // namespace details

// Stops on |r|: judges r . r against b . b.
template <typename Dot, typename Scalar>
struct StatusResidualL2 : details::RecyclingSquaredNormCriterion<Scalar> {
    static constexpr LinearSolverConvergenceNorm kNorm = LinearSolverConvergenceNorm::ResidualL2;
    using details::RecyclingSquaredNormCriterion<Scalar>::RecyclingSquaredNormCriterion;
};

// Stops on |M^-1 r|: judges z . z against (M^-1 b) . (M^-1 b).
template <typename Dot, typename Scalar>
struct StatusPreconditionedResidualL2 : details::RecyclingSquaredNormCriterion<Scalar> {
    static constexpr LinearSolverConvergenceNorm kNorm = LinearSolverConvergenceNorm::PreconditionedResidualL2;
    using details::RecyclingSquaredNormCriterion<Scalar>::RecyclingSquaredNormCriterion;
};

// Stops on sqrt(r . M^-1 r): judges r . z against b . M^-1 b. Carries no recycling bin.
template <typename Dot, typename Scalar>
struct StatusResidualPreconditionerInduced : details::SquaredNormCriterion<Scalar> {
    static constexpr LinearSolverConvergenceNorm kNorm = LinearSolverConvergenceNorm::ResidualPreconditionerInduced;
    using details::SquaredNormCriterion<Scalar>::SquaredNormCriterion;

    // Judges value; p and Ap are not used.
    template <typename P, typename AP>
    IterationStatus CheckStatus(int32_t, Scalar value, const P&, const AP&) {
        return this->Judge(value);
    }
};

// Stops on a residual norm the solver carries itself (GMRES, MINRES): judges resNorm^2 against
// the squared reference the solver fixes. Taken by value by those solvers.
template <typename Scalar>
struct StatusImplicitResidualNorm : details::RecyclingSquaredNormCriterion<Scalar> {
    using details::RecyclingSquaredNormCriterion<Scalar>::RecyclingSquaredNormCriterion;

    // Offers (v, Av) to the bin when iteration >= 1 and a bin is present, then judges resNorm^2.
    template <typename V, typename AV>
    IterationStatus CheckStatus(int32_t iteration, Scalar resNorm, const V& v, const AV& Av) {
        return details::RecyclingSquaredNormCriterion<Scalar>::CheckStatus(iteration, resNorm * resNorm, v, Av);
    }
};

}  // namespace tavik::krylov
