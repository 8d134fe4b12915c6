#pragma once
// A rod's body terms in its block of the island system: inertia, mass damping, gravity,
// stretching, bending and twisting with stiffness damping, and external forces, for one implicit
// stage. The Hessian starts cleared; one batched element operation over the stencils adds the rest.
#include "world/tavik_discretization_components.h"
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_rod_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_scene_components.h"
#include "world/tavik_simulation.h"

#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::rod {

using ResidualView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

// Resets the requested objective, residual and Hessian, then adds the element terms and the
// external forces. Nothing happens when nothing is requested.
void AssembleBody(const AssemblyParams& params, entt::get_t<TagRodActor>, ecs::CtxGlobal<const CSceneGravity> gravity,
                  ecs::OptionalTag<TagUseGravity> useGravity, const CLocal2GlobalMap& map,
                  const CPolylineMesh& polyline, const CRodPose<TimeStep::Current>& pose,
                  const CReferenceElementFrameAxes& referenceAxes, const CNodalMasses& masses,
                  const CElementRotationalInertias& inertias, const CRootTransform& root,
                  const CRodMaterialParams& material, const CTimeIntegratorState& state,
                  const CRodPose<TimeStep::StageStart>& stageStart, const VelocitySlice<TimeStep::StageStart>& vs,
                  const CExternalForces& forces, CActorSnle& snle, const CNodalBasedStructure& structure);

// World forces on single DoFs of a rod, 4 per node: a twist DoF 4k + 3 takes its value as a
// torque about the element's axis, unrotated; a run 4k, 4k + 1, 4k + 2 is one vector on node k,
// any other displacement DoF a vector along its own axis; vectors act in the actor frame of
// `worldFromLocal` (f = R^T times the vector). The objective drops by u . f and the residual by f.
// Either output may be null. Every DoF must lie inside `u`.
void AddExternalForces(const CExternalForces& forces, const TransformRT& worldFromLocal, ConstVectorView u,
                       double* objective, ResidualView* residual);

}  // namespace tavik::rod
