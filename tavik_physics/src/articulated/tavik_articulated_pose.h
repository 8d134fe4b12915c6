#pragma once
// Reading and overwriting an articulated actor's state between steps: its reduced pose, root
// transform, link frames and joint velocities. Every write leaves the actor and its links
// consistent (transforms, full pose, link states and frames, Jacobian) and clears the integration
// history of the actor and of every link, so a multi-step integrator restarts from one step.
#include <articulated/tavik_articulated_components.h>
#include <world/tavik_entity_handles.h>

#include <tavik/error.h>
#include <tavik/span.h>

namespace tavik::articulated::compound {

// The links from the current reduced pose: kinematics, link states and frames, Jacobian.
void UpdateLinksFromReducedPose(entt::registry& registry, entt::entity actor, const CGroupMembers& members);

// Sets the current reduced pose (one value per pose entry, all finite).
void SetArticulatedBodyPose(entt::registry& registry, entt::entity actor, Span<const float> pose, Error& error);
// Rebuilds the reduced pose from the links' current states (which the caller placed); the previous
// reduced pose becomes equal to it.
void SetArticulatedPoseFromLinks(entt::registry& registry, entt::entity actor);
// Sets the actor's root transform as given, unchecked, and moves the links.
void SetArticulatedRootTransform(entt::registry& registry, entt::entity actor, const TransformRT& transform);
// The links' own frames (one per link), not their centre-of-mass frames.
void GetLinkTransforms(entt::registry& registry, entt::entity actor, Span<TransformRT> out, Error& error);

// Sets the joint velocities (one per reduced DoF, all finite) and the link velocities J v.
void SetArticulatedJointVelocities(entt::registry& registry, entt::entity actor, Span<const float> velocities,
                                   Error& error);
// The joint velocities, one per reduced DoF; entries of Hard joints are not written.
void GetArticulatedJointVelocities(const entt::registry& registry, entt::entity actor, Span<float> out, Error& error);

// The link centre-of-mass frames of any reduced pose, changing nothing.
void GetLinkTransformsComFromPose(const entt::registry& registry, entt::entity actor, Span<const float> pose,
                                  Span<TransformRT> outLinkTransformsCom);

}  // namespace tavik::articulated::compound
