#pragma once
// The per-step state of articulated actors while the scene records.
#include <articulated/tavik_articulated_components.h>
#include <articulated/tavik_articulated_controller.h>
#include <world/tavik_recording_data.h>

#include <tavik/span.h>
#include <tavik_core/articulated_body/controller_target.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::articulated::compound {

// Records "pose" (the current reduced pose), then per joint "vcom" [n, 3], "omega" [n, 3] and
// "vsym" [n, 9] (the symmetric velocity matrix row by row: xx, xy, xz, xy, yy, yz, xz, yz, zz),
// and "oldTargetPose" when the actor has a previous controller target.
void RecordState(const CArticulatedReducedPose<TimeStep::Current>& pose,
                 const CArticulatedJointVels<TimeStep::Current>& velocities,
                 const CControllerTarget<TimeStep::Previous>* oldTarget, CRecordingData& record);

// RecordState on every listed articulated actor with recording data.
void RecordingPipeline(entt::registry& registry, Span<const entt::entity> actors);

// Records the pose controller's target: per link "targetLinkRotations" [n, 4] and
// "targetLinkTranslations" [n, 3] of the target link frames (not centre-of-mass frames), then
// "targetPose" (the target's reduced pose) and, per controller constraint in list order,
// "poseTrackingStiffness", "poseTrackingDamping" and "poseTrackingSaturation".
void RecordTargetState(const CArticulatedProps& props, const CControllerTarget<TimeStep::Current>& target,
                       const CControllerConstraints& constraints, entt::registry& registry, entt::entity entity,
                       CRecordingData& record);

// RecordTargetState on every listed actor with a controller and recording data.
void TargetRecordingPipeline(entt::registry& registry, Span<const entt::entity> actors);

}  // namespace tavik::articulated::compound
