#pragma once
// Elastic rods: a polyline whose nodes carry a displacement and whose elements carry a material
// frame and a twist (four DoFs per node); created by experimental::CreateRodActor.
#include <tavik/actor_enums.h>
#include <tavik/contact_params.h>
#include <tavik/dynamic_string.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/nd_array.h>
#include <tavik/point_cloud_collider_params.h>
#include <tavik/quaternion.h>
#include <tavik/shape_handle.h>

namespace tavik {

class Actor;
class Scene;

namespace experimental {

// Per unit length: mass, twist inertia and the stiffnesses of stretching, twisting and bending
// about the element's two cross-section directions. All finite; stiffnesses and inertias >= 0,
// axial stiffness and density > 0, inertia and torsional stiffness not both zero.
struct RodMaterialParams {
    float linearDensity = 1.0f;
    float rotationalInertia = 1e-4f;
    float axialStiffness = 1e3f;
    float torsionalStiffness = 1e-2f;
    NdArray<float, 2> flexuralStiffness = {1e-2f, 1e-2f};
    float massDampingCoefficient = 0.0f;       // 1 / time
    float stiffnessDampingCoefficient = 0.0f;  // time
};

struct RodActorParams {
    DynamicString name;
    DynamicString layer;
    TransformRT worldFromLocal;
    ShapeHandle shape;  // a PolylineShape
    ContactParams contact;
    ActorSegmentElementType segmentElementType = ActorSegmentElementType::P1Q2;
    RodMaterialParams material;
    ColliderType colliderType = ColliderType::None;  // None, Auto or PointCloud
    PointCloudColliderParams pointCloudCollider;
    bool hasGravity = true;
    bool useVisualMeshContact = false;
    ActorBoundaryElementType surfaceElementType = ActorBoundaryElementType::Default;
};

// A rod actor on the PolylineShape of `params`; null with the error for a null scene, another
// shape, bad parameters, or an error set before.
TAVIK_API Actor* CreateRodActor(Scene* scene, RodActorParams const& params, Error& error);

}  // namespace experimental

}  // namespace tavik
