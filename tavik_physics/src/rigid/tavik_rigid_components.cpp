/*
 * Moves rigid poses between the actor frame and the centre-of-mass frame, and derives mass
 * properties from density. Both directions of the conversion share one helper and differ only in
 * the sign of the rotated centre, so going there and back restores a pose up to rounding. The
 * solver-side state holds the centre-of-mass pose; root transforms are recomputed from it, except
 * when a caller places the actor, which sets both.
 */
#include "rigid/tavik_rigid_components.h"

#include "ecs/tavik_ecs_register_component.h"

#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/utils/quaternion_ops.h>

namespace tavik {

namespace {

// (q, t + sign·R(q)·c), lane by lane as Rotate and the scalar sum round it
TransformRT ShiftAlongRotatedCenter(const TransformRT& pose, const Simd<float, 4>& center, float sign) {
    // With the identity rotation, t = (1, 2, 3), c = (0, 0, 0.5) and sign -1 this gives (1, 2,
    // 2.5).
    const Simd<float, 4> t = TranslationLanes(pose) + Simd<float, 4>(sign) * RotateLanes(pose.rotation, center);
    alignas(16) float lanes[4];
    t.Store(lanes);
    // Lane 3 is dropped here, so whatever the centre carries there never reaches the pose.
    return {pose.rotation, {lanes[0], lanes[1], lanes[2]}};
}

}  // namespace

CRigidBodyInertia::CRigidBodyInertia(Simd<float, 4> center, float volumeIn,
                                     const NdArray<Simd<float, 4>, 3>& inertiaTensor, float densityIn)
    : volume(volumeIn), referenceInertia(inertiaTensor), referenceDensity(densityIn), centerOfMass(center) {
    // The reference fields are already set by the initializer list, which this call depends on; it
    // fills the remaining fields.
    SetDensity(densityIn);
}

void CRigidBodyInertia::SetDensity(float newDensity) {
    density = newDensity;
    mass = density * volume;
    // Scaling starts from the reference tensor, not the current one, so repeated density changes
    // build up no rounding error. The division needs a nonzero referenceDensity.
    const Simd<float, 4> scale(density / referenceDensity);
    for (int i = 0; i < 3; ++i) inertia[i] = scale * referenceInertia[i];
    alignas(16) float diagonal[3][4];
    for (int i = 0; i < 3; ++i) inertia[i].Store(diagonal[i]);
    // For a diagonal inertia of (2, 3, 4) this is 4.5, giving second moments (2.5, 1.5, 0.5);
    // off-diagonal entries just change sign.
    const float halfTrace = 0.5f * ((diagonal[0][0] + diagonal[1][1]) + diagonal[2][2]);
    for (int i = 0; i < 3; ++i) {
        alignas(16) float unit[4] = {0, 0, 0, 0};
        unit[i] = halfTrace;
        secondMoment[i] = Simd<float, 4>::Load(unit) - inertia[i];
    }
}

namespace rigid {

void RigidStateToRootTransform(const Simd<float, 4>& centerOfMass, const TransformRT& comPose, TransformRT& root) {
    root = ShiftAlongRotatedCenter(comPose, centerOfMass, -1.0f);
}

void SetRootTransform(const TransformRT& worldFromLocal, const CRigidBodyInertia& inertia, CRootTransform& root,
                      CRigidState<TimeStep::Current>& state) {
    root.worldFromLocal = worldFromLocal;
    // Updated together with the root, or the next ComputeRootTransformCurrent would put the actor
    // back at its old place.
    state.value = ShiftAlongRotatedCenter(worldFromLocal, inertia.centerOfMass, 1.0f);
}

void ComputeRootTransformCurrent(const CRigidBodyInertia& inertia, const CRigidState<TimeStep::Current>& state,
                                 CRootTransform& root) {
    RigidStateToRootTransform(inertia.centerOfMass, state.value, root.worldFromLocal);
}

void ComputeRootTransformAtStageStart(const CRigidBodyInertia& inertia, const CRigidState<TimeStep::StageStart>& state,
                                      CRootTransform& root) {
    // Writes only the stage-start transform; the current worldFromLocal stays as it was.
    RigidStateToRootTransform(inertia.centerOfMass, state.value, root.worldFromLocalStageStart);
}

// CRigidState and CRootTransform, used by the conversions above, are not among the types
// registered here.
void InitializeOnce(entt::registry& registry) {
    ecs::RegisterComponent<CRigidBodyInertia>(registry);
    ecs::RegisterComponent<CRigidVel<TimeStep::Current>>(registry);
    ecs::RegisterComponent<CRigidVel<TimeStep::Previous>>(registry);
    ecs::RegisterComponent<CRigidVel<TimeStep::StageStart>>(registry);
    ecs::RegisterComponent<CIntegrationRigidVels>(registry);
    ecs::RegisterComponent<CRigidVelStep>(registry);
    ecs::RegisterComponent<CRigidRoundedMove>(registry);
    ecs::RegisterComponent<CRigidExportParams>(registry);
    ecs::RegisterComponent<CPrevRigidVelocity>(registry);
}

}  // namespace rigid

}  // namespace tavik
