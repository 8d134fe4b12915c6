#pragma once
// The built-in catalogue of draw systems every scene's debug draw holds, and the frame-capture
// components of the two systems that draw in a frame frozen when they were switched on.
#include <tavik/quaternion.h>
#include <tavik_core/ecs/registry.h>

namespace tavik {

class DebugDrawInternal;

namespace mesh_surface_local {
// The actor's worldFromLocal when "Actor Mesh (freeze root)" was switched on for it.
struct CInitialRootTransform {
    TransformRT value;
};
}  // namespace mesh_surface_local

namespace mesh_deformation_local {
// The actor's pivot frame in world coordinates when "Actor Mesh (freeze pivot)" was switched on.
struct CInitialPivotTransform {
    TransformRT value;
};
}  // namespace mesh_deformation_local

// Registers the 50 built-in systems, all disabled, and finalizes `draw`.
void RegisterDebugDrawSystems(DebugDrawInternal& draw);

namespace debug_draw_systems {
// Registers CInitialPivotTransform, then CInitialRootTransform (no reflection).
void InitializeOnce(entt::registry& registry);
}  // namespace debug_draw_systems

}  // namespace tavik
