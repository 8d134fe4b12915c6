#pragma once
// What a step does to a reduced-order soft actor: the pre-step (the staged basis committed, the
// histories shifted), the per-stage hooks (at every stage start the shift takes over the
// stage-start displacement in the actor's frame and the amplitudes restart from zero; after every
// Newton update the displacement and the Jacobian follow the amplitudes and the rigid frame; after
// each stage every node's displacement and velocity are written back like a full-order body's),
// the transfer of its pose block in and out of the island's solution, and the projection of its
// full-order residual and Hessian onto its reduced coordinates.
#include <ecs/tavik_ecs_system_params.h>
#include <rom/tavik_rom_jacobian.h>
#include <rom/tavik_soft_rom_components.h>
#include <soft/tavik_soft_recentering.h>
#include <world/tavik_common_components.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>

#include <tavik/span.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/solvers/actor_snle.h>
#include <tavik_core/solvers/assembly_params.h>

namespace tavik::rom {

using Entities = Span<const entt::entity>;
using SolutionVector = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstSolutionVector = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using FixRigid = ecs::OptionalTag<TagRomActorFixRigidTransformInSolve>;

// Once per step before the stages, over the whole registry: contact-force-informed adaptivity
// and the neural affine update stage their bases, the staged basis is committed with every size that follows its mode count,
// then x_prev = x, v_prev = v, v = 0 and the rigid frame's history.
void PreStepPipeline(entt::registry& registry);

// The pose block: (translation, quaternion x y z w, q) with the rigid frame solved, q alone without.
void EntityGetSolution(SolutionVector block, FixRigid fixRigid, const CRomModeAmplitudes& amplitudes,
                       const CRigidState<TimeStep::Current>& rigidState);
// The inverse of EntityGetSolution; the quaternion is taken as stored.
void EntitySetSolution(ConstSolutionVector block, FixRigid fixRigid, CRomModeAmplitudes& amplitudes,
                       CRigidState<TimeStep::Current>& rigidState);
// pose block + DOF block, the rotation increment (a rotation vector) applied on the left.
void EntitySetIncrement(ConstSolutionVector poseBlock, ConstSolutionVector dofBlock, FixRigid fixRigid,
                        CRomModeAmplitudes& amplitudes, CRigidState<TimeStep::Current>& rigidState);

// Before the first stage: both histories brought to the new step.
void EntityPreFirstStage(entt::get_t<TagRomActor>, const CTimeIntegratorState& state,
                         const soft::DisplacementSlice<TimeStep::Previous>& xPrev,
                         const soft::VelocitySlice<TimeStep::Previous>& vPrev, CIntegrationDisplacementSlices& displacements,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         CDisplacementStep& displacementStep, CVelocityStep<DisplacementLayer::Default>& velocityStep);
// Before each stage: stage-start values, the frame measured at the evaluation point and the shift
// re-based into it with q = 0, then the displacement and Jacobian of the evaluated nodes.
void PreStagePipeline(entt::registry& registry, Entities entities);
// After a new Newton solution or increment: the amplitudes and frame from the island vectors, then
// the displacement and Jacobian.
void PostNewSolutionPipeline(entt::registry& registry, Entities entities, ConstSolutionVector solution);
void PostNewIncrementPipeline(entt::registry& registry, Entities entities, ConstSolutionVector increment,
                              ConstSolutionVector solution);
// After each stage: every node's displacement, the stage velocity over the stage step and both
// stage values.
void PostStagePipeline(entt::registry& registry, Entities entities);
// After the last stage: the step's end values from the histories.
void EntityPostLastStage(entt::get_t<TagRomActor>, const CTimeIntegratorState& state,
                         CDisplacementStep& displacements,
                         soft::DisplacementSlice<TimeStep::Current>& x,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         soft::VelocitySlice<TimeStep::Current>& v);

// Under actor-level projection: the reduced residual J^T r and Hessian J^T H J + 1e-6 I from the
// full-order ones the soft hooks assembled; the objective is theirs. Nothing without an active term.
void AssembleFullToReduced(const AssemblyParams& params, entt::get_t<TagSoftActor, TagRomActor>,
                           ecs::OptionalTag<TagSoftSkinnedActor> skinnedActor, ecs::OptionalTag<TagUseGravity> useGravity,
                           ecs::OptionalTag<TagUseInertia> useInertia, ecs::OptionalTag<TagUseStress> useStress,
                           ecs::OptionalTag<TagUseContact> useContact, const CSkinnedEnergy& skinned,
                           const CRomProjectionStrategy& strategy, CRomJacobian& jacobian, CActorSnle& snle);

// The regularisation added to every diagonal entry of a reduced Hessian.
inline constexpr float kReducedHessianRegularization = 1e-6f;

}  // namespace tavik::rom
