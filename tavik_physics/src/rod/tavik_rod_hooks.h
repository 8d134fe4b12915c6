#pragma once
// What a step does to a rod actor's own state: the per-entity hooks the step pipelines call, in
// the order of a step, the transfer of its pose in and out of the island's solution (4n
// displacement values, then 3 floats per element frame axis), its pre-step and its mass.
#include "world/tavik_discretization_components.h"
#include "world/tavik_rod_components.h"
#include "world/tavik_common_components.h"
#include "world/tavik_simulation.h"

#include <tavik_core/integration/integration_utils.h>

namespace tavik::rod {

using SolutionView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using OwnRod = entt::get_t<TagRodActor>;

// Scene pre-step: the current twists restart from zero (the history keeps its differences to
// them), previous pose = current, v_prev = v, v = 0.
void EntityIncrementStep(OwnRod, CRodPose<TimeStep::Current>& pose, VelocitySlice<TimeStep::Current>& v,
                         VelocitySlice<TimeStep::Previous>& vPrev, CRodPose<TimeStep::Previous>& previous,
                         CIntegrationRodPoses& poses);
// Before the first stage: both histories brought to the new step from the previous pose and v_prev.
void EntityPreFirstStage(OwnRod, const CTimeIntegratorState& state, const CPolylineMesh& polyline,
                         const VelocitySlice<TimeStep::Previous>& vPrev,
                         CIntegrationVelocitySlices<DisplacementLayer::Default>& velocities,
                         const CRodPose<TimeStep::Previous>& previous, CIntegrationRodPoses& poses,
                         CVelocityStep<DisplacementLayer::Default>& velocityStep, CRodPoseStep& poseStep);
// Before each stage: the stage-start velocity and pose from the histories.
void EntityPreStage(OwnRod, const CTimeIntegratorState& state, const CPolylineMesh& polyline,
                    CVelocityStep<DisplacementLayer::Default>& velocities,
                    VelocitySlice<TimeStep::StageStart>& vs, CRodPoseStep& poses,
                    CRodPose<TimeStep::StageStart>& stageStart);
// Whether `held` (null: none) leaves a body free: it holds nothing, or, on an open rod (`polyline`;
// null for other bodies), its padding DoF alone (the twist after its last node, which no element
// reads).
bool LeavesFree(const CDirichletBC<float>* held, const CPolylineMesh* polyline);
// Before a stage's solve, the first iterate of a free rod that turns: its nodes turned about their
// centre of mass by deformable::TurnOverStep (the nodal masses), its element frames turned with
// them, its twists kept. False, the pose left, where no turn is due.
bool PredictTurn(const CTimeIntegratorState& state, const CPolylineMesh& polyline, const CNodalMasses& masses,
                 const VelocitySlice<TimeStep::StageStart>& vs, CRodPose<TimeStep::Current>& pose);
// The same for a rod held still at whole nodes (`held`, three coordinates each): turned about its
// held point or hinge line by deformable::TurnAboutHold under `gravity` (in the rod's frame). False,
// the pose left, where the held nodes span a plane or no turn is due.
bool PredictTurnAboutHold(const CTimeIntegratorState& state, const CPolylineMesh& polyline, const CNodalMasses& masses,
                          const CDirichletBC<float>& held, const NdArray<float, 3>& gravity,
                          const VelocitySlice<TimeStep::StageStart>& vs, CRodPose<TimeStep::Current>& pose);
// After each stage: v = (u - u_s) / h; a diverged stage puts the rod back at rest with zero
// velocity; the pose and velocity stored as the stage's entries of the histories.
void EntityPostStage(OwnRod, const CConvergenceStatus& status, const CTimeIntegratorState& state,
                     const CRodPose<TimeStep::StageStart>& stageStart, CRodPose<TimeStep::Current>& pose,
                     VelocitySlice<TimeStep::Current>& v,
                     CVelocityStep<DisplacementLayer::Default>& velocities, CRodPoseStep& poses,
                     const CReferenceElementFrameAxes& restAxes);
// After the last stage: the step's end pose and velocity from the histories.
void EntityPostLastStage(OwnRod, const CTimeIntegratorState& state, const CPolylineMesh& polyline,
                         CRodPose<TimeStep::Current>& pose, VelocitySlice<TimeStep::Current>& v,
                         CVelocityStep<DisplacementLayer::Default>& velocities,
                         CRodPoseStep& poses);
// Newton, after a new solution: the pose read from the solution at the posesOffset.
void EntityPostNewSolution(ConstVectorView solution, OwnRod, const CDofOffset& offset, const CActorDofInfo& info,
                           CRodPose<TimeStep::Current>& pose);
// Newton, after an increment: ApplyLieDeltaToPose from the pose stored in `solution` by the
// increment's segment.
void EntityPostNewIncrement(ConstVectorView solution, ConstVectorView increment, OwnRod, const CDofOffset& offset,
                            const CActorDofInfo& info, const CPolylineMesh& polyline, CRodPose<TimeStep::Current>& pose);
// Gather: displacements, then frame axes.
void EntityGetSolution(SolutionView segment, const CRodPose<TimeStep::Current>& pose);
// Scatter: the pose from `segment`.
void EntitySetSolution(ConstVectorView segment, CRodPose<TimeStep::Current>& pose);

// The rod's Dirichlet conditions of this step: the user's world node targets turned into local
// displacements, twist conditions at zero, and an open rod's last twist entry (no element owns
// it) fixed at zero. Runs on the calling thread.
void PreStepRodActor(const CRootTransform& root, const CFullSparsityPattern& pattern,
                     const CDofPositionsBC* inWorldBC, CDirichletBC<float>& dirichlet, const CPolylineMesh& polyline);

// The sum of the nodal masses; the entity must be a rod.
float GetActorMass(const entt::registry& registry, entt::entity e);

}  // namespace tavik::rod

namespace tavik {

// The rod pre-step on one entity, on the calling thread.
void PreStepRodActorAsync(entt::registry& registry, entt::entity e);

}  // namespace tavik
