#pragma once
// A soft actor's local frame rides with its body: the rigid frame at one point inside it is
// measured after every step, the root transform takes over the rigid part of its motion, and the
// root's motion over the step becomes the actor's rigid velocity.
#include "world/tavik_discretization_components.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_common_components.h"
#include "soft/tavik_soft_components.h"
#include "soft/tavik_soft_material.h"

#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/linear_algebra/matrix_fwd.h>
#include <tavik_core/utils/vector_component.h>

namespace tavik::soft {

template <TimeStep S>
using DisplacementSlice = CTimeSlice<float, DisplacementVectorMetadata<DisplacementLayer::Default>, S>;
template <TimeStep S>
using VelocitySlice = CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Default>, S>;
using ConstVectorView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// The rigid frame at the evaluation point in the local frame, from the displacements `solution`:
// translation X + sum N_k u_k always; rotation from the polar decomposition of F there, kept as it
// was on entry when the rotation is a reflection or degenerate.
void ComputeTransformAtEvalPoint(ConstVectorView solution, const CLocal2GlobalMap& map,
                                 const CRigidTransformEvalPoint& point, TransformRT& transform);

// ComputeTransformAtEvalPoint on the current displacement.
void UpdateRigidTransformEval(const DisplacementSlice<TimeStep::Current>& displacement, const CLocal2GlobalMap& map,
                              const CRigidTransformEvalPoint& point, CRigidTransformEval& eval);

// When the evaluation frame moved beyond the tolerances: the root transform absorbs the motion, the
// frame returns to rest, and every stored displacement, velocity and bound is re-expressed in the
// new local frame so that nothing moves in the world. A linear material's strain is not invariant
// under a rotation of its frame, so its frame follows the body's translation only.
void RecenterSolutionUsingRigidTransformEval(
    entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>, const RecenteringParams& params,
    const CSimplicialMesh& mesh, const CRigidTransformEvalPoint& point, CRootTransform& root,
    DisplacementSlice<TimeStep::Current>& current, DisplacementSlice<TimeStep::Previous>& previous,
    CIntegrationDisplacementSlices& displacementHistory, VelocitySlice<TimeStep::Current>& velocity,
    VelocitySlice<TimeStep::Previous>& previousVelocity,
    CIntegrationVelocitySlices<DisplacementLayer::Default>& velocityHistory, CRigidTransformEval& eval,
    CBoundingVolume<TimeStep::Current>* bounds, CBoundingVolume<TimeStep::Previous>* previousBounds,
    const CSoftMaterialParams* material);

// The root transform's motion over the step at `point` (local frame): the linear velocity
// (T(p) - T_prev(p)) / dt and the angular one (2 / dt)(q - q_prev) q*, all four lanes; the
// reference point is left to the caller. Static actors and soft actors share it.
void RootMotionVelocity(float dt, const CRootTransform& root, const NdArray<float, 3>& point,
                        CPrevRigidVelocity& velocity);

// The root's motion over the step at the centre of the current bounds, which becomes the
// reference point (c, 1).
void UpdateRigidVelocity(entt::get_t<TagSoftActor>, entt::exclude_t<TagRomActor>, ecs::CtxGlobal<const CSceneTime> time,
                         const CRootTransform& root, const CBoundingVolume<TimeStep::Current>& bounds,
                         CPrevRigidVelocity& velocity);

}  // namespace tavik::soft
