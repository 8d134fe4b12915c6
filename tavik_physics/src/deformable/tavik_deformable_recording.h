#pragma once
// The per-step state of soft, shell and rod actors while the scene records: displacements and
// velocities (with their skinned layer), rod frame axes, and the evaluated rigid transform.
#include "ecs/tavik_ecs_system_params.h"
#include "world/tavik_recording_data.h"
#include "world/tavik_common_components.h"

#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/elements/rod_pose.h>
#include <tavik_core/utils/vector_component.h>

namespace tavik::deformable {

template <DisplacementLayer L>
using CDisplacementSlice = CTimeSlice<float, DisplacementVectorMetadata<L>, TimeStep::Current>;
template <DisplacementLayer L>
using CVelocitySlice = CTimeSlice<float, VelocityVectorMetadata<L>, TimeStep::Current>;

// Records "displacement" (the slice, else the rod pose's vector) and "velocity" as [n, d], d = 4
// values per node for a rod and 3 otherwise, "displacementSkinned" and "velocitySkinned" when
// present, and a rod's "elementFrameAxes" as [e, 3]. Lengths off d or off the displacement's are
// a failed check and the rest is not recorded.
void RecordState(const CDisplacementSlice<DisplacementLayer::Default>* displacement,
                 const CVelocitySlice<DisplacementLayer::Default>& velocity,
                 const CDisplacementSlice<DisplacementLayer::Skinned>* displacementSkinned,
                 const CVelocitySlice<DisplacementLayer::Skinned>* velocitySkinned,
                 const CRodPose<TimeStep::Current>* rodPose, ecs::OptionalTag<TagRodActor> isRod,
                 CRecordingData& record);
// The evaluated rigid transform as the attributes "pivotEvalTranslation" and "pivotEvalRotation".
void RecordRigidTransformEval(const CRigidTransformEval& eval, CRecordingData& record);

// RecordState on every listed actor with a velocity slice and recording data, then
// RecordRigidTransformEval on every listed actor with an evaluated transform and recording data.
void RecordingPipeline(entt::registry& registry, Span<const entt::entity> actors);

}  // namespace tavik::deformable
