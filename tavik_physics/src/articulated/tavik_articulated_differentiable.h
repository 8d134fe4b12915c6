#pragma once
// An articulated actor in the backward pass of a differentiable scene: its set-up, and the maps
// between its state (the reduced DoFs, Lie form), its derived state (the DoFs, then 6 per link:
// translation, rotation vector) and its links' contact-force gradients. The maps check nothing:
// the containers have the sizes InitDifferentiableActor gives them.
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_step.h>
#include <ecs/tavik_ecs_system_params.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_simulation.h>
#include <shape/tavik_shape.h>

#include <tavik/error.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::articulated::compound {

// Refuses a skinned actor: "Differentiable articulated actors do not support skinning.".
void ValidateDifferentiabilitySupport(const entt::registry& registry, entt::entity entity, Error& error);

// The actor's differentiation and contact-gradient containers (derived state: the reduced plus the
// full DoF count), and the pose controller's when it has one. A refused actor gets nothing.
void InitDifferentiableActor(entt::registry& registry, entt::entity entity, Error& error);

// state = the joint block of the derived-state gradient plus Jᵀ times its trailing link block.
void ProjectDerivedStateGradient(entt::get_t<TagArticulatedActor>, const CArticulatedJacobian& jacobian,
                                 const CDiffContainerDerivedState& derived, CDiffContainerState& state);

// A derived-state gradient of this step made one of the previous step's: the joint block through
// the Lie delta from the previous to the current pose, each link block negated, its rotation part
// also turned back by the link's rotation over the step.
void ShiftDerivedStateGradient(ecs::PartialRegistryRead<const CRigidState<TimeStep::Current>,
                                                        const CRigidState<TimeStep::Previous>>
                                   links,
                               entt::get_t<TagArticulatedActor>, const CArticulatedProps& props,
                               const CArticulatedBodyShape& shape, const CArticulatedJointPoseInfo& poseInfo,
                               const CGroupMembers& members,
                               const CArticulatedReducedPose<TimeStep::Current>& pose,
                               const CArticulatedReducedPose<TimeStep::Previous>& oldPose,
                               CDiffContainerDerivedState& derived);

// The rotational entries of every Free and Spherical joint in the actor's slice of `gradient` (a
// row) multiplied on the right by Jl(v), v the joint's rotation vector in `input`'s slice.
void TransportGradient(ConstPoseView input, PoseView gradient, entt::get_t<TagArticulatedActor>,
                       const CArticulatedBodyShape& shape, const CDofOffset& offset, const CActorDofInfo& dofInfo);

// actor gradient += Σ over links with a contact gradient of (their 6 Jacobian rows)ᵀ times it;
// links without one are skipped.
template <int GradTarget>
void ProjectContactForceAdjoints(ecs::PartialRegistryRead<const CDofOffset, const CDiffContactGrad<GradTarget>> links,
                                 entt::get_t<TagArticulatedActor>, const CGroupMembers& members,
                                 const CArticulatedJacobian& jacobian, CDiffContactGrad<GradTarget>& gradient);

extern template void ProjectContactForceAdjoints<0>(
    ecs::PartialRegistryRead<const CDofOffset, const CDiffContactGrad<0>>, entt::get_t<TagArticulatedActor>,
    const CGroupMembers&, const CArticulatedJacobian&, CDiffContactGrad<0>&);
extern template void ProjectContactForceAdjoints<1>(
    ecs::PartialRegistryRead<const CDofOffset, const CDiffContactGrad<1>>, entt::get_t<TagArticulatedActor>,
    const CGroupMembers&, const CArticulatedJacobian&, CDiffContactGrad<1>&);

}  // namespace tavik::articulated::compound
