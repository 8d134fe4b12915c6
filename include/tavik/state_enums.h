#pragma once
// Kinds and step slices that the scene's state records are keyed by; their values are persistent
// (captured state, recordings, the debugger protocol).
#include <cstdint>

namespace tavik {

// Which slice of a time-integrated quantity a record holds. 0 is the step start, so a value made
// from zero bytes is StageStart.
enum class TimeStep : int32_t { Current = 1, StageStart = 0, Previous = -1 };

// Kind of an actor.
enum class ActorType : int32_t { None = 0, Rigid = 1, Soft = 2, Articulated = 3, Shell = 4, Rod = 5 };

// Kind of a constraint.
enum class ConstraintType : int32_t {
    None = 0,
    ArticulatedSingleDofRange = 1,
    Articulated3dRotationRange = 2,
    ArticulatedSingleDofTarget = 3,
    Articulated3dRotationTarget = 4,
    JointRotationRange = 5,
    JointRotationTracking = 6,
    RigidPivotPosition = 7,
    RigidPivotToRigidTarget = 8,
    RigidPivotRotation = 9,
    RigidPrismaticJoint = 10,
    RigidSphericalJoint = 11,
    DeformableNodePosition = 12,
    DeformableNodeToRigid = 13,
    DeformableNodeToDeformableNode = 14,
    RodElementRotationToRigid = 15,
};

// Outcome of a stage or step solve, from best to worst: Converged, Stopped, NotConverged, Diverged.
// - None: not solved (yet).
// - Converged: every residual is within its tolerance: the absolute one (absTol), the relative one
//   (relTol, against the first iterate) or the rounding floor of the residual's float assembly,
//   whichever is largest, so a residual down to its rounding noise counts as converged; as the
//   floor is an estimate, a limit that ends a solve within four times it reports Converged too.
// - Stopped: a limit (maxIter, maxElapsedTimeSeconds, the step-size test relStepTol) ended the
//   solve with every residual within ten times its tolerance: the answer is close to the solution.
// - NotConverged: a limit ended the solve with some residual more than ten times its tolerance:
//   the answer may be plainly wrong. Raising nonLinearSolver.maxIter helps a solve that used all
//   its iterations and was still gaining; one that stopped gaining (a line search that no longer
//   improves, as at the rounding of stiff contact) or whose last step came from a failed linear
//   solve is not helped by it. The scene's first such step logs a warning saying which.
// - Diverged: the residual exploded (absDivTol, relDivTol) or became non-finite.
enum class ConvergenceStatus : int32_t { None = 0, Converged = 1, Stopped = 2, Diverged = 3, NotConverged = 4 };

// The place of an outcome in the order above; a value outside the enumeration ranks worst.
constexpr int ConvergenceRank(ConvergenceStatus s) {
    switch (s) {
        case ConvergenceStatus::None: return 0;
        case ConvergenceStatus::Converged: return 1;
        case ConvergenceStatus::Stopped: return 2;
        case ConvergenceStatus::NotConverged: return 3;
        case ConvergenceStatus::Diverged: return 4;
    }
    return 5;
}

// The worse of two outcomes, in the order above.
constexpr ConvergenceStatus WorseConvergence(ConvergenceStatus a, ConvergenceStatus b) {
    return ConvergenceRank(b) > ConvergenceRank(a) ? b : a;
}

}  // namespace tavik
