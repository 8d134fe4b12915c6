#pragma once
// What a reduced-order soft actor does at the end of a step: a dynamic sample mesh chooses the
// boundary faces of the next step from where this step found contacts, and a recorded scene stores
// the mode amplitudes and the rigid frame.
#include <tavik/span.h>
#include <tavik_core/ecs/registry.h>

namespace tavik::rom {

// The actor's active boundary faces (their weights and the active nodes with them) re-selected
// from its hierarchy by the faces' signed distances of the step; only over one-point faces.
void SwapActiveElements(entt::registry& registry, entt::entity e);

// "romAmplitudes" {r} and "romRigidTransform" {7} (translation, quaternion x y z w) of every listed
// reduced-order actor into its recording data.
void RecordingPipeline(entt::registry& registry, Span<const entt::entity> entities);

}  // namespace tavik::rom
