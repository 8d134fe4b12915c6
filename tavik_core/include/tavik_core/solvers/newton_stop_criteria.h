#pragma once
// The stop criteria of a Newton solve and its explosion test. The solver keeps the criteria in a
// list (MakeStopCriteria) and calls them in order after each new iterate's residual is assembled;
// the first that returns true ends the solve and has set status.convergence and
// status.stoppingReason. Norms are L2 in single precision (eight-lane sums, float square root).
#include <tavik_core/solvers/newton_solver_params.h>
#include <tavik_core/solvers/snle_problem.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tavik {

// What follows a limit's reason when the limit stopped a residual within its rounding floors.
inline constexpr const char* kWithinFloorsReason = ", converged: the residual is within its rounding floors";

struct NewtonStopCriteria {
    using Problem = SnleProblem<float>;
    using Status = NewtonSolverStatus<float>;

    // Converged ("Converged") by the residual test; always leaves its norm in status.resNorm.
    // Global: |r| <= absTol, or from iteration 1 |r| <= relTol |r_0|. PerActorWeighted: every
    // actor's weighted norm a_i = sqrt(sum w r^2) meets a_i <= absTol or a_i <= relTol a_i(0)
    // (a_i(0) > 0), with resNorm the plain norm over the actors' ranges; at iteration 0 absTol
    // holds only for an actor that touches something (AbsoluteTolerance; in the global test, for a
    // problem with any contact or interaction), elsewhere only the rounding floors below; lists
    // that do not match (counts, weight lengths, ranges outside the residual) fall back to the
    // global test with a once-per-process warning. NaN norms never converge. Either test allows for
    // the rounding floor of the magnitudes summed into the residual: of an actor's entries, only
    // what each has beyond its own floor (2 eps actorResidualMagnitudes) is tested, and from
    // iteration 1 the floor of the interactionResidualMagnitudes over an actor's entries (their
    // squares add) raises its tolerance, that of the interactionStalledResidualMagnitudes only as a
    // floor of its norm; for an actor without entry floors (a rigid body, a chain's coordinates)
    // it raises its tolerance only while each entry lies within 16 times its own interactions'
    // floor, and is otherwise a floor of its norm too. A residual that meets its tolerance only
    // through the floor of its norm converges once it has reached that rounding
    // (JudgeAgainstFloors), and a limit that stops it
    // there, or within four times a floor under its tolerance, reports Converged, its reason
    // followed by kWithinFloorsReason; a limit that stops a solve with a residual beyond its floors
    // more than ten times its tolerance reports NotConverged.
    static bool StopCriterion_ResNorm(const Problem& problem, Status& status, const NewtonSolverParams& params);
    // Stopped ("Maximum iterations") when iter >= maxIter.
    static bool StopCriterion_MaxIters(const Problem& problem, Status& status, const NewtonSolverParams& params);
    // Stopped ("Maximum elapsed time") from iteration 1 when a positive maxElapsedTime has passed
    // since status.startTime.
    static bool StopCriterion_MaxElapsedTime(const Problem& problem, Status& status,
                                             const NewtonSolverParams& params);
    // Stopped ("|dx| <= solRelTol*|x|") from iteration 1 when |step| <= relStepTol |solution|.
    static bool StopCriterion_RelStepNorm(const Problem& problem, Status& status, const NewtonSolverParams& params);
    // Stopped ("No improvement") from iteration 1 when the last step did not improve.
    static bool StopCriterion_NoImprovement(const Problem& problem, Status& status,
                                            const NewtonSolverParams& params);
};

using NewtonStopCriterion =
    std::function<bool(const SnleProblem<float>&, NewtonSolverStatus<float>&, const NewtonSolverParams&)>;

// Empties `criteria` and fills it in evaluation order: ResNorm, MaxIters, MaxElapsedTime,
// RelStepNorm, and NoImprovement only with stopIfNoImprovement.
void MakeStopCriteria(const NewtonSolverParams& params, std::vector<NewtonStopCriterion>& criteria);

// How far a residual at its rounding may stray above its floor estimate: a residual within this
// factor of its floor counts as near it, a step that leaves more than its inverse has stopped
// gaining, and a line-search trial from a residual within its floors is no worse while its norm
// stays within this factor of the norm at which the solve first came within them.
inline constexpr float kRoundingFloorSlack = 4;

// Whether every actor's residual lies within its rounding floor (its own terms' and the
// interactions' at its DOFs, as the residual test counts them at `status`), each weighed as the
// per-actor test weighs it (its convergence weights where they match its range, else plain): a
// norm below the actors' summed floor can still hold one actor's entries far above theirs (a thin
// body's turn, whose weight is a thousand times its translation's). An actor without entry floors
// takes its interactions' floors entry by entry: what each entry has beyond its own, within the
// floor of its own terms. `slack` widens every floor by that factor.
bool WithinActorFloors(const SnleProblem<float>& problem, const NewtonSolverStatus<float>& status, float slack = 1);

// The absolute tolerance of the residual test at iteration `iter` of an actor that touches
// something (`interacts`: a contact of its own, a static body's too, or a constraint term on its
// DOFs) or not. The first iterate holds none of the step's forces, so a residual it leaves under
// absTol is a force the step would drop, and drop again at every step after: a body under it alone
// (up to a thousandth of its weight, in zero gravity its mass times 1e-3 m/s^2) would never move,
// as a pendulum within a milliradian of the bottom or a 1 kg body pushed with 0.5 mN in zero
// gravity did not. Before a Newton step only the rounding floors excuse such an actor's residual.
// An actor that touches something keeps absTol there: at rest in contact its residual holds the
// contact model's own small forces, which a step would act on. Columns of small steel cubes, whose
// penalty at the defaults is too soft to hold them, stand upright only so (with absTol 1e-4 they
// topple), and a box at rest on frictionless ground stays under a push below absTol.
inline float AbsoluteTolerance(int iter, float absTol, bool interacts) {
    return iter >= 1 || interacts ? absTol : 0.0f;
}

// The residual test's verdict on `beyond` (a norm beyond its entries' floors) against `held`, its
// tolerance without the actors' own norm floors (absolute, relative, the interactions' floors), and
// `floor`, the rounding floor of its norm with them. Within `held` it has converged. Within a
// floor over `held` (or within four times it, as a floor is an estimate) it converges once it has
// reached that rounding: from iteration 1 the last Newton step left more than a quarter of its
// norm (`norm` against `previous`, the norm the step started from), or the iterations are spent;
// until then `withinFloor` is set. Before that it still holds error a step removes: the floor
// bounds the rounding of the state, and error within it that each step leaves the same way adds
// up over the steps (as h^-2 at small steps). A floor under `held` gives a residual above `held`
// no slack, though it is an estimate all the same: within four times such a floor `nearFloor` is
// set, and only a limit that stops the solve takes the residual as at its floor (a 1 kg box
// resting on others in a pile, whose floor lies at 0.99 absTol and whose residual at rest passes
// it by up to half); the test does not converge it and the search does not widen for it.
struct FloorVerdict {
    bool converged = false;
    bool withinFloor = false;
    bool nearFloor = false;
};
FloorVerdict JudgeAgainstFloors(float beyond, float held, float floor, float norm, float previous, int iter,
                                int maxIter);

// The explosion test after a step: resNorm not finite, above relDivTol times the larger of
// initialResNorm and `floor` (the rounding floor of the actors' own residual norm at the last
// test), or above absDivTol (float products and comparisons). A residual at its rounding holds no
// explosion: a free body's carried first iterate can land within a ten-thousandth of its rounding
// floor, and the next iterate's rounding alone then passed relDivTol times it. Inline: the
// free-body lanes test every body after every step.
inline bool HasSolutionExploded(float resNorm, float initialResNorm, float floor, const NewtonSolverParams& params) {
    return !std::isfinite(resNorm) || resNorm > params.relDivTol * std::max(initialResNorm, floor) ||
           resNorm > params.absDivTol;
}
// The explosion's Warning line ("Solution explosion detected (resNorm,initialResNorm) rel= abs=")
// when the verbosity is Warning or above. The solver knows no scene: a scene's first diverged step
// follows it with a warning that names the scene, the actor and what to look at.
void WarnSolutionExplosion(float resNorm, float initialResNorm, const NewtonSolverParams& params);

}  // namespace tavik
