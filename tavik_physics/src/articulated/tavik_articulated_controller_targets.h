#pragma once
// The pose controller's targets. A target is held twice, as a reduced pose for the joint slice and
// as one centre-of-mass frame per link for the link slices; whichever form is given, the other is
// derived, and every change reaches the constraints at once. A target joint velocity becomes the
// constraints' old (step-start) target in the next pre-step: the new target moved back by one step
// along that velocity.
#include <articulated/tavik_articulated_controller.h>
#include <tavik_core/articulated_body/controller_target.h>

#include <tavik/error.h>
#include <tavik/span.h>

namespace tavik::articulated::compound {

// Target reduced pose (one value per pose entry): "Invalid pose size" otherwise.
void SetTargetPose(entt::registry& registry, entt::entity actor, Span<const float> pose, Error& error);
// Target link frames (not centre-of-mass frames), one per link: "Invalid number of transforms"
// otherwise. The joint slice gets the pose that reaches them best; the link slices take them as given.
void SetTargetLinkTransforms(entt::registry& registry, entt::entity actor, Span<const TransformRT> links,
                             Error& error);
// The target link frames, one per link.
void GetTargetLinkTransforms(const entt::registry& registry, entt::entity actor, Span<TransformRT> out, Error& error);
// Set the target, then zero the target velocity: the next pre-step makes the old target equal to it.
void ResetTargetPose(entt::registry& registry, entt::entity actor, Span<const float> pose, Error& error);
void ResetTargetLinkTransforms(entt::registry& registry, entt::entity actor, Span<const TransformRT> links,
                               Error& error);
// One value per reduced DoF ("Invalid velocity size" otherwise), used by the next pre-step.
void SetTargetJointVelocities(entt::registry& registry, entt::entity actor, Span<const float> velocities,
                              Error& error);
// Link frames of the DoF-layout `pose`, where links flagged in the masks take the position or
// rotation of `links` instead (their subtrees following); `links` is read and overwritten. Sizes
// are the caller's to check.
void CombinePoseAndLinkTargets(const entt::registry& registry, entt::entity actor, Span<const float> pose,
                               Span<const bool> positionMask, Span<const bool> rotationMask, Span<TransformRT> links);
// Pre-step of one actor with a controller: a pending target velocity becomes the old targets.
void SetOldControllerTargets(entt::registry& registry, entt::entity actor);

}  // namespace tavik::articulated::compound

namespace tavik::controller {

// SetOldControllerTargets on every actor with a controller, before the island pre-step.
void PreStep(entt::registry& registry);

// After the step: the previous target takes the current one, the pose as far as the previous
// pose holds values (both poses of an actor have the same count).
void UpdateOldTargets(const CControllerTarget<TimeStep::Current>& current, CControllerTarget<TimeStep::Previous>& previous);

}  // namespace tavik::controller
