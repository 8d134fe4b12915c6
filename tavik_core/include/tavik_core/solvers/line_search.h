#pragma once
// Line searches: how much of the Newton increment dx a step takes. Each function moves the
// problem's solution from the iterate x0 to x0 + s dx for one or more trial scales s (rescaling
// the increment in place), assembles what its test needs at each trial, and returns whether a
// trial was accepted. On entry the problem holds x0 with its residual assembled and the increment
// dx, and status.objective holds f(x0) for the searches that read the objective.
//
// On true the solution is the accepted point and the increment the accepted s dx; on false the
// solution stays at the last trial point (the caller restores x0). status.lineSearchIter ends as
// the number of rejected trials (maxIter after an exhausted search); the searches that evaluate
// the objective write the accepted one into status.objective.
#include <tavik/solver_enums.h>
#include <tavik_core/solvers/newton_solver_params.h>
#include <tavik_core/solvers/snle_problem.h>

#include <functional>

namespace tavik {

// The share of the residual norm at the iterate before the current one up to which a
// residual-norm search takes a trial as no worse (NonMonotoneSearchBound).
inline constexpr float kNonMonotoneShare = 0.1f;

// The bound of a residual-norm search from iterate `iter` (0-based, of at most maxIter), given the
// norm at the iterate before it: kNonMonotoneShare of that norm while an iteration follows this
// one's step, else 0. A point a stiff joint holds moves on an arc: a full Newton step that turns
// its body opens the joint by the square of the turn, a rise of the residual that the next
// iteration draws back, and a search that wants every step to lower the residual cuts such steps
// to the eighth its trials end at (a swinging chain of cubes then crawled, one eighth of the way
// each iteration). The rise is let through only once the last step had brought the residual more
// than tenfold down, and never on the last step, so a solve never ends on it.
inline float NonMonotoneSearchBound(int iter, int maxIter, float previousNorm) {
    return iter >= 1 && iter + 1 < maxIter ? kNonMonotoneShare * previousNorm : 0.0f;
}

template <typename Scalar>
struct LineSearch {
    using Problem = SnleProblem<Scalar>;
    using Status = NewtonSolverStatus<Scalar>;

    // The full step, always accepted: one UpdateSolution, no assembly, the status untouched.
    static bool None(Problem& problem, Status& status, const LineSearchParams& params);
    // Scales 1, alpha, alpha^2, ...: accepts f <= f0 + |f0 maxRelIncrease|.
    static bool Simple(Problem& problem, Status& status, const LineSearchParams& params);
    // Scales 1, alpha, alpha^2, ...: accepts f <= f0 + s wolfe1 (r0 . dx).
    static bool Armijo(Problem& problem, Status& status, const LineSearchParams& params);
    // Bracketing on s (growth by 1/alpha, then bisection): sufficient decrease and the weak
    // curvature condition g >= s wolfe2 g0, g = r . (s dx). An alpha outside (0, 1) is a failed
    // search without trials.
    static bool WolfeWeak(Problem& problem, Status& status, const LineSearchParams& params);
    // The same with the strong curvature condition |g| <= |s wolfe2 g0|.
    static bool WolfeStrong(Problem& problem, Status& status, const LineSearchParams& params);
    // Scales 1, alpha, alpha^2, ...: accepts |r| <= max(|r0|, status.searchBound), and with every
    // actor within its rounding floor (WithinActorFloors) a trial below status.actorsFloor or, from
    // a start within them too, a shortened trial up to kRoundingFloorSlack |r0|; from a start within
    // the floors (withinRoundingFloor) one up to kRoundingFloorSlack floorResNorm that keeps every
    // actor within kRoundingFloorSlack of its floor; the objective is neither assembled nor written.
    static bool ResidualNorm(Problem& problem, Status& status, const LineSearchParams& params);
    // ResidualNorm when dx is not a descent direction (r0 . dx > 0); otherwise scales 1, alpha, ...
    // accepting |r| < |r0| or the Armijo condition.
    static bool ArmijoOrResidualNorm(Problem& problem, Status& status, const LineSearchParams& params);
};

extern template struct LineSearch<float>;

// The line search the Newton solver holds.
using LineSearchFunction =
    std::function<bool(SnleProblem<float>&, NewtonSolverStatus<float>&, const LineSearchParams&)>;

// The search of `type`; a value outside the enumeration is a failed check ("Invalid line search
// type.") answered with `None`.
LineSearchFunction GetLineSearchFunction(LineSearchType type);

}  // namespace tavik
