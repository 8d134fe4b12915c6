#include <tavik_core/linear_algebra/krylov/usual_dot.h>
#include <tavik_core/solvers/line_search.h>
#include <tavik_core/solvers/newton_stop_criteria.h>
#include <tavik_core/utils/debug_inl.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik {

namespace {

// The request of the searches that test objective and residual together, never the derivative.
AssemblyParams ObjectiveAndResidual(bool psdProjection) {
    AssemblyParams request;
    request.assemObj = true;
    request.assemRes = true;
    request.psdProjection = psdProjection;
    return request;
}

// r . dx over the increment's rows (single precision, eight lanes).
template <typename Scalar>
Scalar Slope(const SnleProblem<Scalar>& problem) {
    const auto r = problem.GetResidual();
    const auto dx = problem.GetIncrement();
    TAVIK_ASSERT(r.Rows() == dx.Rows(), "Residual and increment differ in length");
    const int n = std::min(r.Rows(), dx.Rows());
    return krylov::details::Dot(r.data(), dx.data(), n);
}

// The squares of the residual over the actors whose floors hold entry by entry (deformable bodies):
// WithinActorFloors weighs no such floor, only the interactions' at their DOFs, so a trial taken
// for the floors leaves their part no higher.
template <typename Scalar>
Scalar EntryFlooredSquares(const SnleProblem<Scalar>& problem) {
    const auto r = problem.GetResidual();
    const auto& entries = problem.actorResidualEntryMagnitudes;
    Scalar sum = 0;
    for (size_t i = 0; i < problem.actorResiduals.size() && i < entries.size(); ++i) {
        if (entries[i].second == nullptr) continue;
        const int o = problem.actorResiduals[i].first, c = problem.actorResiduals[i].second->Rows();
        for (int j = std::max(o, 0); j < std::min(o + c, int(r.Rows())); ++j) sum = std::fma(r(j), r(j), sum);
    }
    return sum;
}

// The check every search but None starts with; false when the handler lets a zero maxIter pass.
bool HasTrials(const LineSearchParams& params) {
    TAVIK_CHECK(params.maxIter > 0,
                "At least 1 line search iteration is required. To run without line search, 'None' line search "
                "type must be used.");
    return params.maxIter > 0;
}

// Trials at the scales 1, alpha, alpha^2, ... (at most maxIter), each reset to x0 and moved to
// the rescaled increment, accepted by `accept(s)`, which assembles what it reads.
template <typename Scalar, typename Accept>
bool Backtrack(SnleProblem<Scalar>& problem, NewtonSolverStatus<Scalar>& status, const LineSearchParams& params,
               const Accept& accept) {
    problem.SaveSolution();
    Scalar s = 1;
    for (;;) {
        problem.UpdateSolution();
        if (accept(s)) return true;
        if (++status.lineSearchIter >= params.maxIter) return false;
        problem.RestoreSolution();
        problem.ScaleIncrement(params.alpha);
        s *= params.alpha;
    }
}

// Bracketing search on the scale: a too-long trial (non-finite values, insufficient decrease or,
// strong only, a slope still too large) shrinks toward the lower bound, a too-short one grows by
// 1/alpha until an upper bound exists and then bisects.
template <typename Scalar>
bool Wolfe(SnleProblem<Scalar>& problem, NewtonSolverStatus<Scalar>& status, const LineSearchParams& params,
           bool strong) {
    status.lineSearchIter = 0;
    if (!HasTrials(params)) return false;
    // outside (0, 1) the bracket cannot close: a failed search rather than a broken bracket
    if (!(params.alpha > 0 && params.alpha < 1)) return false;
    problem.SaveSolution();
    const double f0 = status.objective;
    const double g0 = Slope(problem);
    const double c1 = double(params.wolfe1) * g0;
    const double c2 = double(params.wolfe2) * g0;
    Scalar scaleMin = 0;
    Scalar scaleMax = std::numeric_limits<Scalar>::infinity();
    Scalar s = 1;
    for (;;) {
        // the bound updates keep scaleMin <= s <= scaleMax for alpha in (0, 1)
        if (!(scaleMin <= scaleMax)) return false;
        if (status.lineSearchIter > 0) problem.RestoreSolution();
        problem.UpdateSolution();
        problem.UpdateObjResDRes(ObjectiveAndResidual(false));
        // the increment is s dx: g is s times the slope along dx
        const Scalar g = Slope(problem);
        const double f = problem.GetObjective();
        const double sc2 = double(s) * c2;
        const bool tooLong = !std::isfinite(f) || !std::isfinite(g) || f > std::fma(double(s), c1, f0) ||
                             (strong && double(g) > std::abs(sc2));
        const bool accepted = !tooLong && (strong ? double(g) >= -std::abs(sc2) : double(g) >= sc2);
        if (accepted) {
            status.objective = f;
            return true;
        }
        Scalar next;
        if (tooLong) {
            // s' = scaleMin + alpha (s - scaleMin)
            next = std::fma(params.alpha, s - scaleMin, scaleMin);
            scaleMax = s;
        } else {
            next = std::isfinite(scaleMax) ? (scaleMax + s) * Scalar(0.5) : s / params.alpha;
            scaleMin = s;
        }
        problem.ScaleIncrement(next / s);
        s = next;
        if (++status.lineSearchIter >= params.maxIter) return false;
    }
}

}  // namespace

template <typename Scalar>
bool LineSearch<Scalar>::None(Problem& problem, Status&, const LineSearchParams&) {
    problem.UpdateSolution();
    return true;
}

template <typename Scalar>
bool LineSearch<Scalar>::Simple(Problem& problem, Status& status, const LineSearchParams& params) {
    status.lineSearchIter = 0;
    if (!HasTrials(params)) return false;
    const double f0 = status.objective;
    // the absolute value keeps the allowance non-negative for a negative f0
    const double bound = f0 + std::abs(f0 * double(params.maxRelIncrease));
    return Backtrack(problem, status, params, [&](Scalar) {
        problem.UpdateObjective();
        const double f = problem.GetObjective();
        if (!(f <= bound)) return false;
        status.objective = f;
        return true;
    });
}

template <typename Scalar>
bool LineSearch<Scalar>::Armijo(Problem& problem, Status& status, const LineSearchParams& params) {
    status.lineSearchIter = 0;
    if (!HasTrials(params)) return false;
    const double f0 = status.objective;
    const double c = double(params.wolfe1) * double(Slope(problem));
    return Backtrack(problem, status, params, [&](Scalar s) {
        problem.UpdateObjective();
        const double f = problem.GetObjective();
        // f <= f0 + s c
        if (!(f <= std::fma(double(s), c, f0))) return false;
        status.objective = f;
        return true;
    });
}

template <typename Scalar>
bool LineSearch<Scalar>::WolfeWeak(Problem& problem, Status& status, const LineSearchParams& params) {
    return Wolfe(problem, status, params, false);
}

template <typename Scalar>
bool LineSearch<Scalar>::WolfeStrong(Problem& problem, Status& status, const LineSearchParams& params) {
    return Wolfe(problem, status, params, true);
}

template <typename Scalar>
bool LineSearch<Scalar>::ResidualNorm(Problem& problem, Status& status, const LineSearchParams& params) {
    status.lineSearchIter = 0;
    if (!HasTrials(params)) return false;
    // from a residual within its rounding floors a trial that stays near them is no worse (also
    // where only some bodies' nets are left, which the step's translations take), and so is one
    // within the solver's bound, or below the rounding floor of the actors' own terms with every
    // actor below its own
    const Scalar start = problem.GetResidualNorm();
    Scalar nearFloor =
        status.withinRoundingFloor ? std::max(start, kRoundingFloorSlack * status.floorResNorm) : start;
    if (status.netCorrected) nearFloor = std::max(nearFloor, kRoundingFloorSlack * start);
    const Scalar rho0 = std::max(nearFloor, status.searchBound);
    // A trial past the start (and the nets' and the solver's bounds) that the floors' slack alone
    // lets through keeps every actor within kRoundingFloorSlack of its own floor: a full step the
    // other bodies of a resting row still needed threw two dominoes the test had converged at 3
    // times their floors to 11 times them, which four iterations did not bring back.
    const Scalar held = std::max(status.netCorrected ? kRoundingFloorSlack * start : start, status.searchBound);
    // From a start with every actor within its rounding floor (bodies at rest, whose positions'
    // rounding makes the norm), a shortened trial that stays within them is no worse, up to
    // kRoundingFloorSlack times the start: which such trial reads lowest is chance, and waiting for
    // one below the start took a resting column up to eight trials a step. The full step is held
    // to the start: a column of 20 boxes whose full steps at rest were all taken tilted and fell.
    const bool startWithin = WithinActorFloors(problem, status);
    const Scalar startEntryFloored = startWithin ? EntryFlooredSquares(problem) : Scalar(0);
    return Backtrack(problem, status, params, [&](Scalar s) {
        problem.UpdateResidual();
        const Scalar norm = problem.GetResidualNorm();
        // a NaN norm is rejected
        if (norm <= rho0) return norm <= held || WithinActorFloors(problem, status, kRoundingFloorSlack);
        // A full step from a start beyond the floors that lands every actor within them is no worse
        // either: the rounding of a stiff term it lands on (a pivot's pull, stiffness times a unit
        // of the positions) can read above the force it resolved (a pendulum's swing across that
        // pull), and halved, the swing's force was left half resolved step after step.
        const bool fullStepWithin =
            s == 1 && !startWithin && std::isfinite(norm) && WithinActorFloors(problem, status, kRoundingFloorSlack);
        if (fullStepWithin) return true;
        const bool shortenedNearStart = startWithin && s < 1 && norm <= kRoundingFloorSlack * start &&
                                        EntryFlooredSquares(problem) <= startEntryFloored;
        return (norm <= status.actorsFloor || shortenedNearStart) && WithinActorFloors(problem, status);
    });
}

template <typename Scalar>
bool LineSearch<Scalar>::ArmijoOrResidualNorm(Problem& problem, Status& status, const LineSearchParams& params) {
    const Scalar g0 = Slope(problem);
    // not a descent direction of the objective: only the residual norm can judge the step
    if (g0 > 0) {
        LineSearchParams residualNorm = params;
        residualNorm.type = LineSearchType::ResidualNorm;
        return ResidualNorm(problem, status, residualNorm);
    }
    status.lineSearchIter = 0;
    if (!HasTrials(params)) return false;
    const double f0 = status.objective;
    const double c = double(g0) * double(params.wolfe1);
    const Scalar rho0 = problem.GetResidualNorm();
    return Backtrack(problem, status, params, [&](Scalar s) {
        problem.UpdateObjResDRes(ObjectiveAndResidual(true));
        const double f = problem.GetObjective();
        if (!(problem.GetResidualNorm() < rho0) && !(f <= std::fma(double(s), c, f0))) return false;
        status.objective = f;
        return true;
    });
}

template struct LineSearch<float>;

LineSearchFunction GetLineSearchFunction(LineSearchType type) {
    using Search = LineSearch<float>;
    switch (type) {
        case LineSearchType::None: return Search::None;
        case LineSearchType::Simple: return Search::Simple;
        case LineSearchType::Armijo: return Search::Armijo;
        case LineSearchType::WolfeWeak: return Search::WolfeWeak;
        case LineSearchType::WolfeStrong: return Search::WolfeStrong;
        case LineSearchType::ResidualNorm: return Search::ResidualNorm;
        case LineSearchType::ArmijoOrResidualNorm: return Search::ArmijoOrResidualNorm;
    }
    TAVIK_CHECK(false, "Invalid line search type.");
    return Search::None;
}

}  // namespace tavik
