#pragma once
// The per-step state of articulated actors while the scene records.
#include <articulated/tavik_articulated_components.h>
#include <recording/tavik_recording_data.h>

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

}  // namespace tavik::articulated::compound
