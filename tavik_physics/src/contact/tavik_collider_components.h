#pragma once
// The collider of an actor, one component per collider kind, in the actor's frame: what other
// actors' contact samples and the point-distance query are tested against.
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/ecs/registry.h>
#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/utils/no_copy.h>

#include <memory>

namespace tavik {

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

}  // namespace tavik
