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

// Outcome of a stage or step solve.
enum class ConvergenceStatus : int32_t { None = 0, Converged = 1, Stopped = 2, Diverged = 3 };

}  // namespace tavik
