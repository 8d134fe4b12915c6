#pragma once
// The collider of an actor, one component per collider kind, in the actor's frame: what other
// actors' contact samples and the point-distance query are tested against.
#include <tavik/state_enums.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/grid_sdf.h>
#include <tavik_core/geometry/tetrahedral_map.h>
#include <tavik_core/utils/no_copy.h>

#include <memory>

namespace tavik {

class GridSdfShape;

struct CSphereCollider {
    Sphere sphere;
};

struct CBoxCollider {
    Obb box;
};

struct CPlaneCollider {
    Plane plane;
};

// A triangle-mesh collider over the actor's surface mesh, held by pointer since the collider
// itself cannot move with the component pages.
struct CMeshCollider : NoCopy {
    std::unique_ptr<MeshColliderBvh<Aabb>> collider;
};

// A signed-distance collider; empty while its grid is still being built (or when the build failed).
struct SdfCollider {
    std::shared_ptr<const Sdf> sdf;
};

struct CSdfCollider : SdfCollider, NoCopy {};

// On an actor whose grid is built in the background until the next pre-step: the shape that owns
// the build and the settings it builds with. The collider part stays empty.
struct CSdfColliderPending : NoCopy {
    SdfCollider collider;
    std::shared_ptr<const GridSdfShape> shape;
    GridSdfParams params;
};

// The deformed-to-rest map of a deforming signed-distance collider at one time slice: its points
// are carried into the grid's frame before the grid is searched.
template <TimeStep TS>
struct CSdfMapping {
    std::shared_ptr<BaseMap> map;
};

// The reach beyond the contact distance at which the actor's signed distances are evaluated after
// the step.
struct CRequiresFarSdfEvaluation {
    float distance = 0;
};

}  // namespace tavik
