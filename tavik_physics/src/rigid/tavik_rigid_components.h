#pragma once
// Components a rigid actor owns beside the shared state components: its mass properties and the
// boundary settings kept for scene export, and the conversions between the actor frame and the
// centre-of-mass frame (same rotation q; translations differ by R(q)·c).
#include "world/tavik_common_components.h"

#include <tavik/actor_enums.h>
#include <tavik/actor_params.h>
#include <tavik/nd_array.h>
#include <tavik/quaternion.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/utils/simd.h>

#include <optional>

namespace tavik {

// Mass properties in the actor frame, about the centre of mass. Invariants: mass = density ·
// volume, inertia = (density / referenceDensity) · referenceInertia, secondMoment =
// trace(inertia)/2 · identity − inertia. All zero for an actor without a shape.
struct CRigidBodyInertia {
    float volume = 0;
    NdArray<Simd<float, 4>, 3> referenceInertia{};  // three rows, at referenceDensity
    float referenceDensity = 0;
    Simd<float, 4> centerOfMass{};
    float density = 0;
    float mass = 0;
    NdArray<Simd<float, 4>, 3> secondMoment{};
    NdArray<Simd<float, 4>, 3> inertia{};

    CRigidBodyInertia() = default;
    CRigidBodyInertia(Simd<float, 4> center, float volume, const NdArray<Simd<float, 4>, 3>& inertiaTensor,
                      float density);

    // Keeps the invariants: mass, inertia and second moment follow the new density.
    void SetDensity(float newDensity);
};

// The boundary settings of the creation parameters, written back by scene export.
struct CRigidExportParams {
    ActorBoundaryElementType boundaryElementType = ActorBoundaryElementType::Default;
    std::optional<BoundarySubsamplingParams> boundarySubsampling;
};

// What the float rounding of the centre-of-mass pose left out of the stage's move: per axis of the
// translation, and the turn (a world rotation vector) from the stored quaternion to the move's.
// Set wherever the solve moves the pose (its first iterate, each increment) and added back into
// the stage-end velocity of a body that touches nothing (the island's stage end clears it for the
// others). Far from the origin a step moves a body by a few units of its position's float, and a
// slow turn at a small step turns it by a few units of its quaternion's: taken from the rounded
// poses alone, a box falling 10 m up at 1 ms fell 2.8% slow, each step's gain g dt^2 rounded to a
// whole number of units (22% at 100 m), and one turning at 0.02 rad/s at 0.1 ms was 53% off its
// rate after 1 s.
struct CRigidRoundedMove {
    NdArray<float, 3> lost{};
    NdArray<float, 3> lostTurn{};
};

namespace rigid {

// The exact rounding error of s = p + d (rounded to float): (p + d) - s, without fused operations.
template <typename T>
T RoundingOfSum(T p, T d, T s) {
    const T dRounded = s - p;
    return (p - (s - dRounded)) + (d - dRounded);
}

// root = (q, t − R(q)·c) for the centre-of-mass pose (q, t); lane 3 of c is ignored.
void RigidStateToRootTransform(const Simd<float, 4>& centerOfMass, const TransformRT& comPose, TransformRT& root);
// Places the actor frame at `worldFromLocal` and the current centre-of-mass pose with it.
void SetRootTransform(const TransformRT& worldFromLocal, const CRigidBodyInertia& inertia, CRootTransform& root,
                      CRigidState<TimeStep::Current>& state);
void ComputeRootTransformCurrent(const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Current>& state,
                                 CRootTransform& root);
void ComputeRootTransformAtStageStart(const CRigidBodyInertia& inertia, const CRigidState<TimeStep::StageStart>& state,
                                      CRootTransform& root);

// Registers the rigid actor's own component types, in the order the registry's start-up expects.
void InitializeOnce(entt::registry& registry);

}  // namespace rigid

}  // namespace tavik
