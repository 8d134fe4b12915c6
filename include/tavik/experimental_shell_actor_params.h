#pragma once
// Thin shells: a triangle surface with membrane and bending energies, its nodes carrying three
// displacements each; created by experimental::CreateShellActor.
#include <tavik/actor_enums.h>
#include <tavik/contact_params.h>
#include <tavik/dynamic_string.h>
#include <tavik/error.h>
#include <tavik/export.h>
#include <tavik/point_cloud_collider_params.h>
#include <tavik/quaternion.h>
#include <tavik/shape_handle.h>

namespace tavik {

class Actor;
class Scene;

namespace experimental {

// The shell's moduli with its thickness folded in. The membrane pair acts per length; the bending
// pair weighs the squared trace and the trace of the square of the curvature change.
struct ShellMaterialParams {
    float membraneLambda = 300.0f;
    float membraneMu = 400.0f;
    float bendingAlpha = 2e-5f;
    float bendingBeta = 7e-5f;
    float density = 1.0f;  // mass per area
    float massDampingCoefficient = 0.0f;
    float stiffnessDampingCoefficient = 0.0f;
};

struct ShellActorParams {
    DynamicString name;
    DynamicString layer;
    TransformRT worldFromLocal;
    ShapeHandle shape;  // a TriangularMeshShape
    ShellMaterialParams material;
    ColliderType colliderType = ColliderType::None;  // None, Auto or PointCloud
    ContactParams contact;
    PointCloudColliderParams pointCloudCollider;
    bool hasGravity = true;
    ActorBoundaryElementType surfaceElementType = ActorBoundaryElementType::Default;
};

// The shell moduli of a plate of thickness `thickness` cut from an isotropic solid: plane-stress
// membrane Lame pair times the thickness, bending pair from D = E h^3 / (12 (1 - nu^2)), density
// per area. Bad inputs set the first error and give the default ShellMaterialParams; so does an
// error set before the call.
TAVIK_API ShellMaterialParams ShellMaterialParamsFrom3dIsotropic(float youngsModulus3d, float poissonsRatio3d,
                                                                 float density3d, float thickness, Error& error);

// A shell actor on the TriangularMeshShape of `params`; null with the error for a null scene,
// another shape, bad parameters, a degenerate triangle, or an error set before.
TAVIK_API Actor* CreateShellActor(Scene* scene, ShellActorParams const& params, Error& error);

}  // namespace experimental

}  // namespace tavik
