#pragma once
// The per-step hooks that keep an articulated actor's two views consistent: the reduced pose and
// joint velocities on the actor entity, which the Newton solve updates, and the transforms, full
// pose and Jacobian that forward kinematics derives from them, which the links read.
#include <articulated/tavik_articulated_components.h>
#include <ecs/tavik_ecs_system_params.h>
#include <tavik/span.h>
#include <world/tavik_common_components.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>
#include <tavik_core/integration/integration_utils.h>

namespace tavik::articulated {

using PoseView = Matrix<float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;
using ConstPoseView = Matrix<const float, -1, 1, krylov::Direction::ColMajor, krylov::Ownership::View, 0>;

namespace compound {

// The tables forward kinematics reads, gathered from the actor's components.
struct KinematicTables {
    const CArticulatedBodyShape& shape;
    const CArticulatedJointPoseInfo& poseInfos;
    const CArticulatedParents& parents;
    const CArticulatedRestTransforms& rest;
    const CRootTransform& root;
};

// The current transforms of an actor, which the reduced pose determines.
struct CurrentKinematics {
    CArticulatedJointTransforms<TimeStep::Current>& joints;
    CArticulatedLinkTransforms<TimeStep::Current>& links;
    CArticulatedFullPose& fullPose;
};

// Joint transforms, link transforms and full pose of `pose` from the current root transform.
void ComputeKinematics(const KinematicTables& tables, ConstVectorView pose, CurrentKinematics out);
// The same with the tables' shape info asked already.
void ComputeKinematics(const ArticulatedShapeInfo& info, const KinematicTables& tables, ConstVectorView pose,
                       CurrentKinematics out);

// Scene pre-step: previous pose and joint velocities := current; current joint velocities := zero.
void IncrementStep(entt::get_t<TagArticulatedActor>, const CArticulatedReducedPose<TimeStep::Current>& pose,
                   CArticulatedJointVels<TimeStep::Current>& velocities,
                   CArticulatedReducedPose<TimeStep::Previous>& previousPose,
                   CArticulatedJointVels<TimeStep::Previous>& previousVelocities);
// Scene pre-step: rebuilds vsym of each joint velocity set from outside the step (flag byte 1). A
// free or spherical joint's (of `types`, by joint) is a turn at its rate, as a link's and a rigid
// body's are (RebuildVSymOfRate): read as a sine, a spherical joint set at 30 rad/s with a joint
// inertia turned 0.94% faster in its first step, and kept that. Other joints keep omega, their rate.
// A clean free or spherical joint's velocity is carried to a step of another size
// (rigid::CarryTurnToStep, `state` as the actor's last step left it; none: not carried).
void UpdateVSym(entt::get_t<TagArticulatedActor>, ecs::CtxGlobal<const CSceneTime> time,
                Span<const ArticulatedJointType> types, const CTimeIntegratorState* state,
                CArticulatedJointVels<TimeStep::Current>& velocities);

// Solution gather: the first solution-length values of the current reduced pose.
void EntityGetSolution(PoseView solution, const CArticulatedReducedPose<TimeStep::Current>& pose);
// Solution scatter: the current reduced pose := solution, then the current kinematics.
void EntitySetSolution(ConstPoseView solution, const KinematicTables& tables,
                       CArticulatedReducedPose<TimeStep::Current>& pose, CurrentKinematics out);
// After a Newton solution: the current reduced pose := the actor's pose slice of the island
// solution (quaternions as they are), then the current kinematics.
void EntityPostNewSolution(ConstPoseView solution, const CDofOffset& offset, const CActorDofInfo& info,
                           const KinematicTables& tables, CArticulatedReducedPose<TimeStep::Current>& pose,
                           CurrentKinematics out);
// After a Newton increment: the previous solution's pose slice advanced by the increment's DoF
// slice on the Lie group, quaternions normalised, Dirichlet entries restored; then the kinematics.
void EntityPostNewIncrement(ConstPoseView solution, ConstPoseView increment, const CDofOffset& offset,
                            const CActorDofInfo& info, const KinematicTables& tables,
                            const CDirichletBC<float>& dirichlet, CArticulatedReducedPose<TimeStep::Current>& pose,
                            CurrentKinematics out);
// The same with the tables' shape info asked already.
void EntityPostNewIncrement(const ArticulatedShapeInfo& shape, ConstPoseView solution, ConstPoseView increment,
                            const CDofOffset& offset, const CActorDofInfo& info, const KinematicTables& tables,
                            const CDirichletBC<float>& dirichlet, CArticulatedReducedPose<TimeStep::Current>& pose,
                            CurrentKinematics out);

// Stage end: a revolute (prismatic) joint's angular (linear) velocity is its axis times its
// coordinate's rate (q - q0) / h, the rate its inertia term takes at the next stage's start, and a
// revolute joint's vsym its turn's own; every other joint's is the finite difference of its joint
// transform over the stage. A rotation's difference is sin(q - q0) / h, rounded to the rotation's
// entries (float eps, not eps |q - q0|): a free rotor lost (ω h)² / 6 of its rate each step, and
// the rounding over h kicked every small step. `info` is the actor's shape's.
void ComputeJointVelocitiesAtStageEnd(const CTimeIntegratorState& state, const ArticulatedShapeInfo& info,
                                      const CArticulatedJointPoseInfo& poseInfos,
                                      const CArticulatedReducedPose<TimeStep::StageStart>& stagePose,
                                      const CArticulatedReducedPose<TimeStep::Current>& pose,
                                      const CArticulatedJointTransforms<TimeStep::StageStart>& stageStart,
                                      const CArticulatedJointTransforms<TimeStep::Current>& current,
                                      CArticulatedJointVels<TimeStep::Current>& velocities);

// The articulated Jacobian of the joint and link transforms of step S, from the current root.
template <TimeStep S>
void UpdateJacobianState(const CArticulatedParents& parents, const CArticulatedRestTransforms& rest,
                         const CRootTransform& root, const CArticulatedBodyShape& shape,
                         const CArticulatedJointTransforms<S>& joints, const CArticulatedLinkTransforms<S>& links,
                         CArticulatedJacobian& jacobian);

// One task per listed actor, awaited: the Jacobian of the joint and link transforms of step S.
// The skins' Jacobians with respect to the joints follow once skins land.
template <TimeStep S>
void UpdateJacobiansStatePipeline(entt::registry& registry, Span<const entt::entity> entities);

}  // namespace compound

namespace rigid {

// The link's columns of its owner's Jacobian: column i of the link's block := the owner's rows
// from the link's DoF offset, in column dofs[i].
void EntityUpdateJacobian(ecs::PartialRegistryRead<const CArticulatedJacobian> owners, const CArticulatedEntity& owner,
                          const CDofOffset& offset, const CActorDofInfo& info, CArticulatedRigidJacobian& link);
// The same from the owner's Jacobian itself.
void CopyLinkJacobian(const CArticulatedJacobian& jacobian, const CDofOffset& offset, CArticulatedRigidJacobian& link);

// EntityUpdateJacobian on every listed link, in list order, after its owner's Jacobian update.
void UpdateLinkJacobians(entt::registry& registry, Span<const entt::entity> entities);

}  // namespace rigid

}  // namespace tavik::articulated
